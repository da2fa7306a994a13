#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/store.h"

namespace quorvin::core {

/// What the cloud service said of the signed-in user, as it said it.
class SignIn {
 public:
  explicit SignIn(Json record) : record_(std::move(record)) {}

  bool is_logged_in() const { return json::at(record_, "tokens").is_object(); }
  std::string get_access_token() const { return json::display(json::at(record_, "tokens"), "access_token"); }
  std::string get_refresh_token() const { return json::display(json::at(record_, "tokens"), "refresh_token"); }
  const Json& get_user_info() const { return json::at(record_, "user"); }
  const Json& get_teams() const { return json::array(record_, "teams"); }
  const Json& get_current_team_id() const { return json::at(record_, "current_team_id"); }
  std::optional<Json> find_team(const Json& id) const;

  /// An empty refresh token leaves the stored one.
  void update_tokens(const Json& access_token, const Json& refresh_token);
  /// Takes the user and the teams of one of the service's answers, and makes sure of the current team.
  void update_snapshot(const Json& answer);
  void set_current_team_id(const Json& id) { record_["current_team_id"] = id; }
  /// Falls back on the first team when the current one is not listed.
  void ensure_current_team();

  const Json& record() const { return record_; }

 private:
  Json record_;
};

/// auth.json, which only its owner can read. Its failures are logged and never thrown: a file that can't be read stands
/// for being signed out.
class AuthStorage {
 public:
  AuthStorage();

  SignIn load_auth() const;
  void save_auth(const SignIn& sign_in) const;
  void clear_auth() const;

  /// Loads, changes and saves as one step, and gives the outcome. Does nothing while signed out, so that an answer
  /// which comes after a logout can't bring the file back.
  SignIn update(const std::function<void(SignIn&)>& change) const;

 private:
  const JsonStore store_;
};

}  // namespace quorvin::core

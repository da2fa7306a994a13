#include "core/cloud/auth_storage.h"

#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.auth_storage");

}  // namespace

std::optional<Json> SignIn::find_team(const Json& id) const {
  for (const Json& team : get_teams()) {
    if (!id.is_null() && json::at(team, "id") == id) return std::optional<Json>(std::in_place, team);
  }
  return std::nullopt;
}

void SignIn::update_tokens(const Json& access_token, const Json& refresh_token) {
  Json& tokens = json::ensure_object(record_, "tokens");
  tokens["access_token"] = access_token;
  if (json::is_set(refresh_token)) tokens["refresh_token"] = refresh_token;
}

void SignIn::update_snapshot(const Json& answer) {
  record_["user"] = json::at(answer, "user");
  record_["teams"] = json::array(answer, "teams");
  ensure_current_team();
}

void SignIn::ensure_current_team() {
  if (find_team(get_current_team_id())) return;
  set_current_team_id(get_teams().empty() ? Json() : json::at(get_teams().front(), "id"));
}

AuthStorage::AuthStorage()
    : store_(data_dir() / "auth.json", Json::object(), JsonStore::IfDamaged::fail, os::Access::secret) {}

SignIn AuthStorage::load_auth() const try { return SignIn(store_.load()); } catch (const std::runtime_error& error) {
  logger.warning("读取认证数据失败: {}", error.what());
  return SignIn(Json::object());
}

void AuthStorage::save_auth(const SignIn& sign_in) const try {
  const auto lock = lock_file(store_.file());
  store_.save(sign_in.record());
} catch (const std::runtime_error& error) {
  logger.error("保存认证数据失败: {}", error.what());
}

void AuthStorage::clear_auth() const try {
  const auto lock = lock_file(store_.file());
  fs::remove(store_.file());
} catch (const std::runtime_error& error) {
  logger.error("清除认证数据失败: {}", error.what());
}

SignIn AuthStorage::update(const std::function<void(SignIn&)>& change) const {
  const auto lock = lock_file(store_.file());
  SignIn sign_in = load_auth();
  if (!sign_in.is_logged_in()) return sign_in;
  const Json before = sign_in.record();
  change(sign_in);
  if (sign_in.record() != before) save_auth(sign_in);
  return sign_in;
}

}  // namespace quorvin::core

#pragma once

#include "core/cloud/auth_storage.h"
#include "core/settings/deployment.h"
#include "http/client.h"

namespace quorvin::core {

/// The user's account with the cloud service. Each operation gives the web interface's reply, or throws http::Error.
/// All but status() refuse in standalone mode.
class CloudAccount {
 public:
  explicit CloudAccount(const Deployment& deployment, Duration sign_in_timeout = 15s)
      : deployment_(deployment), sign_in_timeout_(sign_in_timeout) {}

  // These forward `form` to the service.
  Json send_code(const Json& form, const std::stop_token& stop) const;
  Json register_user(const Json& form, const std::stop_token& stop) const;
  Json login(const Json& form, const std::stop_token& stop) const;

  Json logout() const;
  Json status(const std::stop_token& stop) const;
  Json refresh(const std::stop_token& stop) const;
  Json switch_team(const std::string& team_id, const std::stop_token& stop) const;

 private:
  void require_cloud() const;
  http::ClientResponse post(std::string_view path, const Json& body, Duration timeout,
                            const std::stop_token& stop) const;
  Json forward(std::string_view path, const Json& form, std::string_view action, const std::stop_token& stop) const;
  Json accept_sign_in(const Json& answer, std::string_view action) const;
  Json request_tokens(const std::string& refresh_token, const std::stop_token& stop) const;
  void refresh_snapshot(const std::stop_token& stop) const;

  const Deployment& deployment_;
  const Duration sign_in_timeout_;
  const AuthStorage storage_;
};

}  // namespace quorvin::core

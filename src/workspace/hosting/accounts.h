#pragma once

#include <stop_token>

#include "core/settings/config.h"
#include "workspace/hosting/connection.h"
#include "workspace/hosting/issued_states.h"
#include "workspace/hosting/platform.h"

namespace quorvin::workspace {

/// The application that the user registered with a platform.
struct OAuthApp {
  std::string client_id;
  std::string client_secret;
  std::string instance_url;  ///< Of a self-hosted GitLab.
};

/// The user's accounts with "github", "gitee" and "gitlab", connected by OAuth and kept in config.yaml. Failures throw,
/// with a text for the user that holds no secret.
class HostingAccounts {
 public:
  struct Authorisation {
    std::string url;
    std::string state;
  };

  explicit HostingAccounts(core::Config& config, PublicHosts hosts = {}) : config_(config), hosts_(std::move(hosts)) {}

  /// Without the secret.
  Json get_oauth_app_config(const std::string& platform) const;
  /// An empty secret or instance keeps the stored one.
  void save_oauth_app_config(const std::string& platform, const OAuthApp& app);

  /// Where to send the user's browser; the platform sends it back to `callback_url` with the state and a code.
  Authorisation get_auth_url(const std::string& platform, const std::string& callback_url);
  HostingConnection exchange_code(const std::string& platform, const std::string& state, const std::string& code,
                                  const std::string& callback_url, const std::stop_token& stop);
  HostingConnection refresh_token(const std::string& connection_id, const std::stop_token& stop);

  /// Oldest first.
  std::vector<HostingConnection> get_connections() const;
  void remove_connection(const std::string& connection_id);

  /// Those of the platform's oldest connection.
  std::vector<HostedRepository> get_repos(const std::string& platform, const std::stop_token& stop) const;

  /// The oldest connection to the host of that remote.
  std::optional<HostingConnection> get_connection_for_url(const std::string& remote_url) const;
  /// The name that goes with the connection's token when git logs in.
  std::string git_username(const HostingConnection& connection) const;

 private:
  OAuthApp app_of(const std::string& platform) const;
  std::optional<HostingPlatform> find_platform(const std::string& platform) const;
  HostingPlatform require_platform(const std::string& platform) const;

  core::Config& config_;
  const PublicHosts hosts_;
  IssuedStates states_;
};

}  // namespace quorvin::workspace

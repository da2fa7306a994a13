#include "workspace/hosting/accounts.h"

#include "base/crypto.h"
#include "base/time.h"
#include "workspace/git/remote_url.h"
#include "workspace/hosting/platform_client.h"

namespace quorvin::workspace {
namespace {

constexpr std::size_t CONNECTION_ID_DIGITS = 8;

OAuthApp read_app(const core::Settings& settings, const std::string& platform) {
  const Json& record = json::at(settings.oauth_apps, platform);
  return {json::display(record, "client_id"), json::display(record, "client_secret"),
          json::display(record, "instance_url")};
}

Json& require_record(core::Settings& settings, const std::string& connection_id) {
  for (Json& record : settings.git_connections) {
    if (json::display(record, "id") == connection_id) return record;
  }
  throw std::runtime_error("连接不存在");
}

}  // namespace

Json HostingAccounts::get_oauth_app_config(const std::string& platform) const {
  const OAuthApp app = app_of(platform);
  return {{"client_id", app.client_id}, {"has_secret", !app.client_secret.empty()}, {"instance_url", app.instance_url}};
}

void HostingAccounts::save_oauth_app_config(const std::string& platform, const OAuthApp& app) {
  config_.update([&](core::Settings& settings) {
    const OAuthApp stored = read_app(settings, platform);
    Json record = {{"client_id", app.client_id},
                   {"client_secret", (app.client_secret.empty() ? stored : app).client_secret}};
    if (platform == "gitlab") record["instance_url"] = (app.instance_url.empty() ? stored : app).instance_url;
    if (!settings.oauth_apps.is_object()) settings.oauth_apps = Json::object();
    settings.oauth_apps[platform] = record;
  });
}

HostingAccounts::Authorisation HostingAccounts::get_auth_url(const std::string& platform,
                                                             const std::string& callback_url) {
  const HostingPlatform host = require_platform(platform);
  const OAuthApp app = app_of(platform);
  if (app.client_id.empty()) throw std::runtime_error("请先配置 " + host.name + " OAuth App 的 Client ID");
  const std::string state = states_.issue(platform);
  const std::string query = http::encode_query({{"client_id", app.client_id},
                                                {"redirect_uri", callback_url},
                                                {"scope", host.scope},
                                                {"state", state},
                                                {"response_type", "code"}});
  return {host.authorize_url + "?" + query, state};
}

HostingConnection HostingAccounts::exchange_code(const std::string& platform, const std::string& state,
                                                 const std::string& code, const std::string& callback_url,
                                                 const std::stop_token& stop) {
  if (!states_.redeem(state, platform)) throw std::runtime_error("授权请求无效或已过期，请重新发起授权");
  const PlatformClient client(require_platform(platform), stop);
  const OAuthApp app = app_of(platform);
  if (app.client_id.empty() || app.client_secret.empty()) throw std::runtime_error("OAuth App 未配置完整");

  HostingConnection connection{.id = random_hex(CONNECTION_ID_DIGITS), .platform = platform};
  connection.accept(client.request_token({{"client_id", app.client_id},
                                          {"client_secret", app.client_secret},
                                          {"code", code},
                                          {"redirect_uri", callback_url},
                                          {"grant_type", "authorization_code"}},
                                         "获取 token 失败: "));
  const PlatformClient::Account account = client.get_user_info(connection.access_token);
  connection.username = account.username;
  connection.avatar_url = account.avatar_url;
  connection.created_at = time::utc_iso();

  config_.update([&](core::Settings& settings) {
    if (!settings.git_connections.is_array()) settings.git_connections = Json::array();
    settings.git_connections.push_back(connection.record());
  });
  return connection;
}

HostingConnection HostingAccounts::refresh_token(const std::string& connection_id, const std::stop_token& stop) {
  core::Settings before = config_.settings();
  HostingConnection connection = HostingConnection::read(require_record(before, connection_id));
  if (connection.refresh_token.empty()) throw std::runtime_error("该连接不支持 token 刷新");

  const PlatformClient client(require_platform(connection.platform), stop);
  const OAuthApp app = app_of(connection.platform);
  connection.accept(client.request_token({{"client_id", app.client_id},
                                          {"client_secret", app.client_secret},
                                          {"refresh_token", connection.refresh_token},
                                          {"grant_type", "refresh_token"}},
                                         "刷新 token 失败: "));
  config_.update(
      [&](core::Settings& settings) { require_record(settings, connection_id).update(connection.record()); });
  return connection;
}

std::vector<HostingConnection> HostingAccounts::get_connections() const {
  const core::Settings settings = config_.settings();
  std::vector<HostingConnection> connections;
  for (const Json& record : json::as_array(settings.git_connections)) {
    connections.push_back(HostingConnection::read(record));
  }
  return connections;
}

void HostingAccounts::remove_connection(const std::string& connection_id) {
  config_.update([&](core::Settings& settings) {
    Json kept = Json::array();
    for (const Json& record : json::as_array(settings.git_connections)) {
      if (json::display(record, "id") != connection_id) kept.push_back(record);
    }
    settings.git_connections = kept;
  });
}

std::vector<HostedRepository> HostingAccounts::get_repos(const std::string& platform,
                                                         const std::stop_token& stop) const {
  const std::vector<HostingConnection> connections = get_connections();
  const auto oldest = std::ranges::find(connections, platform, &HostingConnection::platform);
  if (oldest == connections.end()) throw std::runtime_error("未连接 " + platform + " 账号");
  return PlatformClient(require_platform(platform), stop).get_repos(oldest->access_token);
}

std::optional<HostingConnection> HostingAccounts::get_connection_for_url(const std::string& remote_url) const {
  const RemoteUrl url(remote_url);
  for (const HostingConnection& connection : get_connections()) {
    const auto host = find_platform(connection.platform);
    if (host && url.is_at(host->domain())) return connection;
  }
  return std::nullopt;
}

std::string HostingAccounts::git_username(const HostingConnection& connection) const {
  const bool by_name = require_platform(connection.platform).git_wants_username && !connection.username.empty();
  return by_name ? connection.username : "oauth2";
}

OAuthApp HostingAccounts::app_of(const std::string& platform) const {
  return read_app(config_.settings(), platform);
}

std::optional<HostingPlatform> HostingAccounts::find_platform(const std::string& platform) const {
  return HostingPlatform::find(platform, hosts_, app_of("gitlab").instance_url);
}

HostingPlatform HostingAccounts::require_platform(const std::string& platform) const {
  auto found = find_platform(platform);
  if (!found) throw std::runtime_error("不支持的平台: " + platform);
  return std::move(*found);
}

}  // namespace quorvin::workspace

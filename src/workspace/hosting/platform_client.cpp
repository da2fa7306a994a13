#include "workspace/hosting/platform_client.h"

#include <fmt/format.h>

#include "base/regex.h"
#include "base/text.h"
#include "core/settings/secrets.h"

namespace quorvin::workspace {
namespace {

constexpr Duration TOKEN_TIMEOUT = 30s;
constexpr Duration API_TIMEOUT = 15s;

}  // namespace

Json PlatformClient::request_token(const http::Parameters& form, const std::string& failure_prefix) const {
  Json reply =
      send(http::ClientRequest{.method = "POST", .url = platform_.token_url, .timeout = TOKEN_TIMEOUT}.with_form(form));
  if (!reply.contains("error")) return reply;

  std::string reason = json::display(reply, "error_description", json::display(reply, "error"));
  for (const auto& [name, value] : form) {
    const bool is_secret = text::is_one_of(name, {"client_secret", "refresh_token"}) && !value.empty();
    if (is_secret) reason = text::replace_all(reason, value, core::SECRET_MASK);
  }
  throw std::runtime_error(failure_prefix + reason);
}

PlatformClient::Account PlatformClient::get_user_info(const std::string& access_token) const {
  const Json user = call_api(platform_.user_url, access_token);
  return {json::text(user, platform_.username_field), json::text(user, "avatar_url")};
}

std::vector<HostedRepository> PlatformClient::get_repos(const std::string& access_token) const {
  const Json listed = call_api(platform_.repos_url, access_token);
  if (!listed.is_array()) throw std::runtime_error(platform_.name + " 未返回仓库列表");
  std::vector<HostedRepository> repositories;
  for (const Json& item : listed) repositories.push_back(platform_.read_repository(item));
  return repositories;
}

Json PlatformClient::call_api(const std::string& url, const std::string& access_token) const {
  http::ClientRequest request{.url = url, .timeout = API_TIMEOUT};
  if (platform_.token_in_query) {
    request.url += (text::contains(url, "?") ? "&" : "?") + http::encode_query({{"access_token", access_token}});
  } else {
    request.headers.add("Authorization", "Bearer " + access_token);
  }
  return send(std::move(request));
}

Json PlatformClient::send(http::ClientRequest request) const {
  static const Regex TOKEN_IN_QUERY("(?<=access_token=)[^&]*");
  request.headers.add("Accept", "application/json");
  request.headers.add("User-Agent", "Quorvin");  // GitHub refuses requests without one.
  const http::ClientResponse response = http::fetch(request, stop_);
  if (response.ok()) return response.json();
  throw std::runtime_error(
      fmt::format("HTTP {} for url '{}'", response.status, TOKEN_IN_QUERY.replace_all(request.url, core::SECRET_MASK)));
}

}  // namespace quorvin::workspace

#include "api/oauth.h"

#include "core/logging/logger.h"
#include "workspace/hosting/callback_pages.h"

namespace quorvin::api {
namespace {

using http::Request;
using http::Response;

constexpr core::Logger logger("backend.api.oauth");

Response error_field(const char* error) {
  return Json{{"error", error}};
}

Response no_repos(const char* error) {
  return Json{{"error", error}, {"repos", Json::array()}};
}

Response failure_page(const char* error) {
  return Response::html(workspace::authorisation_failed_page(error), 400);
}

/// Logs a failure of the handler with the path, which names the platform or connection, and answers it in `shape`.
http::Handler guarded(http::Handler handler, Response (*shape)(const char*) = error_field) {
  return [handler = std::move(handler), shape](const Request& request) {
    try {
      return handler(request);
    } catch (const http::Error&) {
      throw;
    } catch (const std::exception& error) {
      logger.exception(error, "OAuth 请求失败: {} {}", request.method, request.path);
      return shape(error.what());
    }
  };
}

std::string callback_url(const Request& request) {
  return fmt::format("http://{}/api/oauth/{}/callback", request.headers.get("host").value_or("127.0.0.1"),
                     request.param("platform"));
}

}  // namespace

void mount_oauth(http::RouteGroup router, workspace::HostingAccounts& accounts) {
  const auto read_app = [&](const Request& request) {
    return accounts.get_oauth_app_config(request.param("platform"));
  };
  router.get("/{platform}/app-config", guarded(read_app));

  const auto save_app = [&](const Request& request) {
    const http::Fields body = request.json();
    accounts.save_oauth_app_config(request.param("platform"),
                                   {.client_id = body.required<std::string>("client_id"),
                                    .client_secret = body.required<std::string>("client_secret"),
                                    .instance_url = body.optional<std::string>("instance_url").value_or("")});
    return Json{{"ok", true}};
  };
  router.post("/{platform}/app-config", guarded(save_app));

  const auto authorise = [&](const Request& request) {
    const auto [url, state] = accounts.get_auth_url(request.param("platform"), callback_url(request));
    return Json{{"url", url}, {"state", state}};
  };
  router.get("/{platform}/auth-url", guarded(authorise));

  const auto connect = [&](const Request& request) {
    const auto connection = accounts.exchange_code(request.param("platform"), request.query("state").value_or(""),
                                                   request.required_query("code"), callback_url(request), request.stop);
    return Response::html(workspace::authorised_page(connection.platform, connection.username));
  };
  router.get("/{platform}/callback", guarded(connect, failure_page));

  router.get("/connections", [&](const Request&) {
    Json listed = Json::array();
    for (const auto& connection : accounts.get_connections()) listed.push_back(connection.summary());
    return Json{{"connections", listed}};
  });

  const auto disconnect = [&](const Request& request) {
    accounts.remove_connection(request.param("connection_id"));
    return Json{{"ok", true}};
  };
  router.del("/connections/{connection_id}", guarded(disconnect));

  const auto refresh = [&](const Request& request) {
    const auto connection = accounts.refresh_token(request.param("connection_id"), request.stop);
    return Json{{"ok", true}, {"username", connection.username}};
  };
  router.post("/connections/{connection_id}/refresh", guarded(refresh));

  const auto list_repos = [&](const Request& request) {
    const auto repos = accounts.get_repos(request.param("platform"), request.stop);
    return Json{{"repos", repos}};
  };
  router.get("/{platform}/repos", guarded(list_repos, no_repos));
}

}  // namespace quorvin::api

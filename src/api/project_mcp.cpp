#include "api/project_mcp.h"

#include <fmt/format.h>

#include "agent/mcp/mcp_setup.h"
#include "agent/mcp/mcp_templates.h"
#include "api/project_lookup.h"

namespace quorvin::api {
namespace {

using agent::McpSettings;
using http::Request;

struct NewServer {
  std::string name;
  Json config;
  Json env = Json::object();
};

NewServer read_new_server(const Request& request) {
  const http::Fields body = request.json();
  NewServer server{.name = request.param("server_name"), .config = body.required<http::Fields>("config").raw()};
  if (const auto env = body.optional<http::Fields>("env")) {
    for (const auto& value : env->raw().items()) server.env[value.key()] = env->required<std::string>(value.key());
  }
  return server;
}

Json success(const std::string& message) {
  return {{"success", true}, {"message", message}};
}

auto refusing_unparseable_settings(auto add) {
  try {
    return add();
  } catch (const agent::UnparseableSettings& error) {
    throw http::Error(500, error.what());
  }
}

Json remove_server(const McpSettings& settings, std::string_view noun, const std::string& name) {
  if (!settings.remove(name)) throw http::Error(404, fmt::format("{} {} 不存在", noun, name));
  return success(fmt::format("{} {} 已移除", noun, name));
}

void mount_project_servers(http::RouteGroup& router, const core::ProjectRegistry& registry,
                           const core::Deployment& deployment) {
  router.get("/api/projects/{project_id}/mcp", [&](const Request& request) {
    const auto settings = McpSettings::of_project(require_project(registry, request, ErrorShape::detail).path);
    return Json{{"servers", settings.list()},
                {"settings_file", settings.settings_file()},
                {"local_settings_file", settings.local_settings_file()}};
  });

  router.post("/api/projects/{project_id}/mcp/{server_name}", [&](const Request& request) {
    const NewServer server = read_new_server(request);
    if (!deployment.enable_project_mcp()) throw http::Error(400, "当前模式不支持项目级 MCP 配置");
    const auto project = require_project(registry, request, ErrorShape::detail);
    const auto outcome = refusing_unparseable_settings(
        [&] { return agent::add_project_mcp_server(project.path, server.name, server.config, server.env); });
    return success(
        fmt::format("MCP server {} {}", server.name, outcome == McpSettings::Outcome::added ? "added" : "updated"));
  });

  router.del("/api/projects/{project_id}/mcp/{server_name}", [&](const Request& request) {
    const auto project = require_project(registry, request, ErrorShape::detail);
    return remove_server(McpSettings::of_project(project.path), "MCP server", request.param("server_name"));
  });
}

void mount_user_servers(http::RouteGroup& router, const core::Deployment& deployment) {
  router.get("/api/mcp/global", [](const Request&) {
    const auto settings = McpSettings::of_user();
    return Json{{"servers", settings.list()}, {"settings_file", settings.settings_file()}};
  });

  router.post("/api/mcp/global/{server_name}", [&](const Request& request) {
    const NewServer server = read_new_server(request);
    if (!deployment.enable_user_mcp()) throw http::Error(400, "当前模式不支持用户级 MCP 配置");
    refusing_unparseable_settings([&] { McpSettings::of_user().add(server.name, server.config, server.env); });
    return success(fmt::format("全局 MCP server {} 已添加", server.name));
  });

  router.del("/api/mcp/global/{server_name}", [](const Request& request) {
    return remove_server(McpSettings::of_user(), "全局 MCP server", request.param("server_name"));
  });
}

}  // namespace

void mount_project_mcp(http::RouteGroup router, const core::ProjectRegistry& registry,
                       const core::Deployment& deployment) {
  router.get("/api/mcp/templates", [](const Request&) { return Json{{"templates", agent::get_all_templates()}}; });
  mount_project_servers(router, registry, deployment);
  mount_user_servers(router, deployment);
}

}  // namespace quorvin::api

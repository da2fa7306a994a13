#include "agent/mcp/mcp_setup.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

class McpRoutes : public testing::Test {
 protected:
  const core::Project project = sandbox().add_project();
  const std::string servers = "/api/projects/" + project.id + "/mcp";
  const Path shared = project.path / ".claude/settings.json";
  const Path local = project.path / ".claude/settings.local.json";
  const ServerProcess server{os::Environment{{"DEPLOYMENT_MODE", "cloud"}}};
};

TEST_F(McpRoutes, KeepAProjectsTokensApartAndOutOfGit) {
  test::write_file(shared, "{\"model\": \"m\", // mine\n}");
  test::write_file(local, R"({"mcpServers": {"only": {"type": "sse"}, "fs": {"env": {"A": "1", "B": "1"}}}})");
  test::write_file(project.path / ".gitignore", "dist");
  const Json body = R"({"config": {"type": "x", "command": "c", "args": ["${PROJECT_PATH}/a"]}, "env": {"B": "2"}})"_j;
  EXPECT_EQ(server.post(servers + "/fs", body).json(), R"({"success": true, "message": "MCP server fs added"})"_j);
  EXPECT_EQ(server.post(servers + "/fs", body).json()["message"], "MCP server fs updated");

  EXPECT_EQ(test::read_json(local)["mcpServers"]["fs"], R"({"env": {"A": "1", "B": "2"}})"_j);
  EXPECT_TRUE(test::is_owner_only(local));
  EXPECT_EQ(os::read_file(project.path / ".gitignore"), "dist\n.claude/settings.local.json\n");
  Json listed = R"([{"name": "fs", "config": {"type": "x", "command": "c"}, "type": "stdio", "has_local_config": true},
                    {"name": "only", "config": {}, "type": "sse", "has_local_config": true}])"_j;
  listed[0]["config"]["args"][0] = project.path / "a";
  EXPECT_EQ(server.get(servers).json(),
            (Json{{"servers", listed}, {"settings_file", shared}, {"local_settings_file", local}}));

  EXPECT_EQ(server.del(servers + "/only").json()["message"], "MCP server only 已移除");
  server.del(servers + "/fs");
  EXPECT_EQ(server.del(servers + "/fs").json(), R"({"detail": "MCP server fs 不存在"})"_j);
  EXPECT_EQ(test::read_json(shared), R"({"model": "m", "mcpServers": {}})"_j);
}

TEST_F(McpRoutes, ChangeNothingWhenTheyRefuse) {
  const Json body = R"({"config": {}, "env": {"A": "1"}})"_j;
  EXPECT_EQ(server.post(servers + "/x", Json::object()).status, 422);
  EXPECT_EQ(server.post(servers + "/x", R"({"config": {}, "env": {"A": 1}})"_j).status, 422);
  EXPECT_EQ(server.post("/api/projects/nope/mcp/x", body).status, 404);
  const ServerProcess standalone;
  EXPECT_EQ(standalone.post("/api/projects/nope/mcp/x", body).json()["detail"], "当前模式不支持项目级 MCP 配置");
  EXPECT_EQ(standalone.post("/api/mcp/global/x", body).json()["detail"], "当前模式不支持用户级 MCP 配置");

  test::write_file(local, "{\"a\": \"\xff\"}");
  const auto reply = server.post(servers + "/x", body);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json()["detail"], "无法解析 settings.local.json");
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_EQ(server.get(servers).json()["servers"], Json::array());
}

TEST_F(McpRoutes, ShareTheUsersFileWithTheModelSettings) {
  server.post("/api/mcp/global/fs", R"({"config": {"args": ["${PROJECT_PATH}"]}})"_j);
  server.post("/api/config", {{"api_key", "sk-dummy"}});
  Json listed = server.get("/api/mcp/global").json();
  EXPECT_EQ(listed["servers"][0]["config"], R"({"args": ["${PROJECT_PATH}"]})"_j);
  EXPECT_TRUE(test::is_owner_only(to_path(json::text(listed, "settings_file"))));
  EXPECT_EQ(server.del("/api/mcp/global/fs").json()["message"], "全局 MCP server fs 已移除");
  EXPECT_EQ(server.get("/api/config").json()["is_configured"], true);
}

TEST_F(McpRoutes, OfferTheBuiltInAndTheMarketplaceTemplates) {
  const Path plugins = sandbox().home() / ".claude/plugins/marketplaces/m/external_plugins";
  test::write_file(plugins / "a/.mcp.json", R"({"mcpServers": {"github": {}, "odd": 1, "cloud": {"type": "http",
      "oauth": {}, "env": {"E": "${B}-${C}"}, "headers": {"H": "Bearer ${A}"}}}})");
  test::write_file(plugins / "a/README.md", "# Title\n\n What it does \nMore");
  test::write_file(plugins / "b/.mcp.json", "{");
  test::write_file(plugins / "c/.mcp.json", R"({"tool": {"command": "no-such-program"}})");

  Json templates = server.get("/api/mcp/templates").json()["templates"];
  ASSERT_EQ(templates.size(), 12);
  EXPECT_EQ(templates[0]["config"]["args"][2], "${PROJECT_PATH}");
  EXPECT_EQ(templates[0]["available"], true);
  EXPECT_EQ(templates[5]["required_env"], R"(["GITHUB_PERSONAL_ACCESS_TOKEN"])"_j);
  templates[10].erase("config");
  EXPECT_EQ(templates[10],
            R"({"name": "cloud", "description": "What it does", "category": "Marketplace", "type": "http",
      "required_env": ["A", "B"], "check_command": null, "source": "marketplace", "oauth": true, "available": false,
      "unavailable_reason": "需要 OAuth 认证，请在 Claude CLI 中配置"})"_j);
  EXPECT_EQ(templates[11]["description"], "tool");
  EXPECT_EQ(templates[11]["unavailable_reason"], "未检测到 no-such-program，请安装对应运行时");
}

TEST(McpSetup, AddsOnlyTheFilesystemServerAndOnlyOnce) {
  const Path dir = sandbox().add_project().path;
  const Path settings = test::write_file(dir / ".claude/settings.json", "{\"mcpServers\": {\"mine\": {}");
  EXPECT_THROW(agent::initialize_project_mcp(dir), agent::UnparseableSettings);

  os::append_to_file(settings, "}}");
  agent::initialize_project_mcp(dir);
  agent::initialize_project_mcp(dir);
  Json expected = R"({"mcpServers": {"mine": {},
      "filesystem": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem"]}}})"_j;
  expected["mcpServers"]["filesystem"]["args"].push_back(fs::canonical(dir));
  EXPECT_EQ(test::read_json(settings), expected);
  EXPECT_EQ(os::read_file(dir / ".gitignore"), "\n# Claude MCP\n.claude/cache/\n.claude/logs/\n");
  EXPECT_THAT(os::read_file(dir / ".claude/README.md"), StartsWith("# Claude MCP 配置\n"));
}

}  // namespace
}  // namespace quorvin

#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

Path cli_settings() {
  return sandbox().home() / ".claude/settings.json";
}

TEST(ConfigRoutes, KeepTheTokenSecretAndIntact) {
  const ServerProcess server;
  EXPECT_THAT(server.get("/api/config").body,
              StartsWith(R"({"model":"","api_key":"","base_url":"","is_configured":false,"max_sessions":50,)"
                         R"("max_retries_per_feature":10,"cost_alert_threshold":10.0,"projects_dir":)"));

  EXPECT_EQ(server.post("/api/config", {{"model", "m"}, {"api_key", "sk-dummy"}, {"base_url", "http://b"}}).json(),
            R"({"ok": true, "is_configured": true})"_j);
  EXPECT_EQ(server.get("/api/config").json()["api_key"], "***");
  for (const char* key : {"***", ""}) server.post("/api/config", {{"api_key", key}, {"base_url", ""}});
  EXPECT_EQ(server.post("/api/config", {{"model", "other"}, {"max_sessions", "many"}}).status, 422);

  EXPECT_EQ(test::read_json(cli_settings()),
            R"({"env": {"ANTHROPIC_MODEL": "m", "ANTHROPIC_AUTH_TOKEN": "sk-dummy", "ANTHROPIC_BASE_URL": ""}})"_j);
  EXPECT_TRUE(test::is_owner_only(cli_settings()));
  EXPECT_FALSE(fs::exists(sandbox().data_dir() / "config.yaml"));
}

TEST(ConfigRoutes, NeverLoseWhatTheUserWroteIntoTheCliSettings) {
  const ServerProcess server;
  test::write_file(cli_settings(), "{\n// mine\n\"allow\": [\"Read(//etc)\",],\n}");
  server.post("/api/config", {{"model", "m"}});
  EXPECT_EQ(test::read_json(cli_settings()), R"j({"allow": ["Read(//etc)"], "env": {"ANTHROPIC_MODEL": "m"}})j"_j);

  test::write_file(cli_settings(), "{\"allow\": ");
  EXPECT_EQ(server.get("/api/config").json()["model"], "");
  EXPECT_EQ(server.post("/api/config", {{"model", "m"}}).status, 500);
  EXPECT_EQ(os::read_file(cli_settings()), "{\"allow\": ");
}

TEST(ConfigRoutes, LimitsAndTheProxySurviveARestart) {
  {
    const ServerProcess server;
    server.post("/api/config", {{"max_sessions", -1}, {"cost_alert_threshold", 3}});
    EXPECT_EQ(server.post("/api/proxy", {{"enabled", true}, {"https_proxy", "007"}}).json(), R"({"ok": true})"_j);
  }
  const Path file = sandbox().data_dir() / "config.yaml";
  EXPECT_TRUE(test::is_owner_only(file));
  EXPECT_THAT(os::read_file(file), StartsWith("cost_alert_threshold: 3.0\ncustom_providers: []\n"));
  fs::permissions(file, static_cast<fs::perms>(0644));

  const ServerProcess server;
  EXPECT_EQ(server.get("/api/config").json()["max_sessions"], -1);
  EXPECT_EQ(server.get("/api/proxy").json(), R"({"enabled": true, "http_proxy": "", "https_proxy": "007"})"_j);
  server.post("/api/proxy", {{"enabled", false}});
  EXPECT_TRUE(test::is_owner_only(file));
}

TEST(ConfigRoutes, ReportTheDeploymentsSwitches) {
  EXPECT_EQ(ServerProcess().get("/api/config/deployment").json(), R"({"mode": "standalone",
      "skills": {"enable_project_skills": false, "enable_user_skills": false, "use_global_skills": true},
      "mcp": {"enable_project_mcp": false, "enable_user_mcp": false, "use_global_mcp": true}})"_j);
  const ServerProcess cloud(os::Environment{{"DEPLOYMENT_MODE", "cloud"}});
  EXPECT_THAT(cloud.get("/api/config/deployment").body, Not(HasSubstr("false")));
}

}  // namespace
}  // namespace quorvin

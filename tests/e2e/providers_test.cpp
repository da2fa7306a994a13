#include "core/providers/connection_check.h"
#include "support/real_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

const std::string INSTANCES = "/api/provider-instances";

Json add(const ServerProcess& server, const Json& form, const Json& type = "claude") {
  return server.post(INSTANCES, {{"type", type}, {"config", form}}).json();
}

Json listed(const ServerProcess& server) {
  return server.get(INSTANCES).json()["instances"];
}

TEST(ProviderRoutes, KeepInstancesWithoutEverShowingAKey) {
  const ServerProcess server;
  const std::string first = json::text(
      add(server, {{"id", "mine"}, {"type", "x"}, {"model", " m "}, {"api_key", "sk-dummy"}, {"input_price", 1.5}}),
      "id");
  const std::string second =
      json::text(add(server, {{"name", "二"}, {"model", "g"}, {"api_key", "k"}}, "gemini"), "id");
  EXPECT_EQ(server.get("/api/config").json()["is_configured"], true);
  EXPECT_EQ(listed(server)[0],
            json::parse(fmt::format(R"({{"id": "{0}", "type": "claude", "name": "Claude", "icon": "🟠", "model": "m",
                "is_active": true, "config": {{"id": "{0}", "type": "claude", "model": "m", "api_key": "***",
                "input_price": 1.5, "currency": "USD"}}}})",
                                    first)));

  const auto update = [&](const Json& form) { return server.put(INSTANCES + "/" + first, {{"config", form}}).json(); };
  EXPECT_EQ(update({{"model", "n"}})["error"], "缺少必填字段: API Key");
  EXPECT_EQ(update({{"model", "n"}, {"api_key", "***"}}), R"({"ok": true})"_j);
  const auto stored = core::get_provider_config_by_id(core::Config(), first).value();
  EXPECT_EQ(stored.key(), "sk-dummy");
  EXPECT_EQ(stored.model(), "n");
  EXPECT_EQ(stored.values()["input_price"], 1.5);

  server.post(INSTANCES + "/" + second + "/switch");
  EXPECT_EQ(listed(server)[1]["is_active"], true);
  server.del(INSTANCES + "/" + second);
  EXPECT_EQ(listed(server)[0]["is_active"], true);
  server.del(INSTANCES + "/" + first);
  EXPECT_EQ(core::Config().selected_custom_id(), std::nullopt);
  EXPECT_EQ(server.get("/api/config").json()["is_configured"], false);
}

TEST(ProviderRoutes, RefuseWhatTheSchemasDoNotAdmit) {
  const ServerProcess server;
  const Json form = {{"model", "m"}, {"api_key", "k"}};
  EXPECT_EQ(add(server, form, nullptr), R"({"ok": false, "error": "缺少 provider 类型"})"_j);
  EXPECT_EQ(add(server, {{"model", " \u3000"}})["error"], "缺少必填字段: 模型");
  EXPECT_EQ(server.post(INSTANCES, Json::array({1})).status, 422);
  EXPECT_EQ(server.put(INSTANCES + "/x", Json::object()).json()["error"], "实例不存在: x");
  EXPECT_EQ(server.post(INSTANCES + "/x/switch").json()["error"], "实例不存在");
  EXPECT_EQ(server.post(INSTANCES + "/x/test").json()["error"], "实例不存在");

  const Path schemas = sandbox().installation() / "backend/provider_schemas.json";
  test::write_file(schemas, "{");
  EXPECT_EQ(server.get("/api/provider-schemas").status, 500);
  fs::remove(schemas);
  EXPECT_EQ(server.get("/api/provider-schemas").json(), Json::object());
  EXPECT_EQ(add(server, form)["error"], "未知的 provider 类型: claude");
  EXPECT_THAT(listed(server), IsEmpty());
}

TEST(ProviderRoutes, ABuiltInProviderIsConfiguredOnceItHasItsSettings) {
  core::Config config;
  for (const Json& row : R"([["ollama", {"api_key": "k"}, false], ["ollama", {"base_url": "u"}, true],
                             ["custom", {"api_key": "k", "base_url": "u"}, false], ["other", {}, true]])"_j) {
    config.update([&](core::Settings& settings) {
      settings.provider = row[0];
      settings.provider_config[json::display(row[0])] = row[1];
    });
    EXPECT_EQ(core::is_configured(config), row[2]) << row;
  }
}

TEST(ConnectionTest, HandsTheKeyOverByTheEnvironmentAlone) {
  test::write_file(sandbox().data_dir() / "config.yaml",
                   "custom_providers:\n- {id: old, model: m, auth_token: sk-dummy, base_url: 'http://b'}\n");
  const Path cli = sandbox().stand_in("claude", R"sh([ "$1" = --version ] && exec echo '2.1.42 (Claude Code)'
      cat; echo "$ANTHROPIC_API_KEY $ANTHROPIC_AUTH_TOKEN $ANTHROPIC_BASE_URL $CLAUDE_CODE_MAX_RETRIES" | tee ~/seen)sh");
  const ServerProcess server;
  EXPECT_EQ(server.post(INSTANCES + "/old/test").json(),
            Json({{"ok", true},
                  {"model", "m"},
                  {"claude_path", cli},
                  {"cli_version", "2.1.42"},
                  {"cli_upgrade_hint",
                   "当前 CLI 版本 2.1.42，建议升级到 2.1.59+ 以启用 Auto Memory 功能。运行: claude update"}}));
  EXPECT_THAT(sandbox().calls("claude").front(),
              ElementsAre("--print", "hi", "--settings",
                          R"({"env": {"ANTHROPIC_BASE_URL": "http://b", "ANTHROPIC_MODEL": "m"}})"));
  EXPECT_EQ(os::read_file(sandbox().home() / "seen"), "sk-dummy sk-dummy http://b 0\n");
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("sk-dummy")));
}

TEST(ConnectionTest, OverridesAKeyInTheClisOwnSettings) {
  sandbox().stand_in("claude", R"([ "$1" = --version ] || cp -p "$4" ~/given)");
  test::write_file(sandbox().home() / ".claude/settings.json", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "another"}})");
  EXPECT_EQ(core::test_config_connection({.key = "sk-dummy"})["ok"], true);
  EXPECT_EQ(test::read_json(sandbox().home() / "given")["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-dummy");
  EXPECT_TRUE(test::is_owner_only(sandbox().home() / "given"));
  EXPECT_FALSE(fs::exists(sandbox().calls("claude").front().back()));
}

TEST(ConnectionTest, TakesTheMaskForTheStoredKeyWithTheRealCli) {
  test::use_real_cli();
  const std::string key = test::ScriptedModel::KEY;
  std::atomic<bool> refuses = false;
  const test::ScriptedModel model([&](const Json&) {
    return refuses ? test::ModelAnswer::error(401, "bad key " + key) : test::ModelAnswer::text("Hello.");
  });
  const ServerProcess server;
  server.post("/api/config", {{"api_key", key}});
  const Json form = {{"model", "m"}, {"api_key", "***"}, {"base_url", model.url()}};

  const Json accepted = server.post("/api/config/test", form).json();
  ASSERT_EQ(accepted["ok"], true) << accepted;
  EXPECT_TRUE(accepted["cli_version"].is_string());
  EXPECT_EQ(model.requests().back().headers.get("authorization"), "Bearer " + key);

  refuses = true;
  EXPECT_THAT(json::text(server.post("/api/config/test", form).json(), "error"), HasSubstr("bad key ***"));
}

TEST(ConnectionTest, ReportsEveryFailureInItsReply) {
  const ServerProcess server;
  const auto error = [&] { return server.post("/api/config/test", {{"api_key", "sk-dummy"}}).json()["error"]; };
  for (const auto& [script, expected] : {std::pair("exit 1", "未知错误"),
                                         {"echo out; echo bad $ANTHROPIC_API_KEY >&2; exit 1", "bad ***\n"},
                                         {"echo API Error: 401; echo warning >&2; exit 1", "API Error: 401\n"}}) {
    sandbox().stand_in("claude", script);
    EXPECT_EQ(error(), expected);
  }
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("sk-dummy")));

  const Path cli = sandbox().stand_in("claude", "sleep 600");
  EXPECT_EQ(core::test_config_connection({}, {.timeout = 50ms})["error"], "连接超时（30秒）");
  test::write_file(cli, "#!/no/such/shell\n");
  fs::permissions(cli, fs::perms::owner_all);
  EXPECT_EQ(error(), "无法执行 Claude CLI: " + cli.string());
}

}  // namespace
}  // namespace quorvin

#include "base/text.h"
#include "core/logging/agent_log.h"
#include "core/logging/log_cleanup.h"
#include "core/logging/log_tail.h"
#include "core/ports/allocation.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

TEST(LogTail, ReadsOnlyTheEndOfALargeFile) {
  const std::string line = std::string(1023, 'x') + "\n";
  std::string content;
  for (int count = 0; count < 512; ++count) content += line;
  const auto lines_read = [](std::string_view bytes, std::int64_t lines) {
    return text::lines(core::read_text_tail(test::write_file(sandbox().root() / "log", bytes), lines)).size();
  };
  EXPECT_EQ(lines_read(content.substr(1), 500), 500);
  EXPECT_EQ(lines_read(content, 500), 500 * 300 / 1024);
  EXPECT_EQ(lines_read(content, INT64_MAX), 512);
  EXPECT_EQ(lines_read(content, -1), 0);
  EXPECT_THAT(core::read_text_tail(sandbox().root(), 1), StartsWith("[读取失败] "));
}

TEST(LogCleanup, DeletesOldTracesAndRotatesTheHostLog) {
  const Path logs = sandbox().log_dir();
  test::write_file(logs / "traces/2001-01-01/a.jsonl", "{}");
  test::write_file(logs / "desktop-host.2.log", "older");
  test::write_file(logs / "desktop-host.3.log", "oldest");
  fs::resize_file(test::write_file(logs / "desktop-host.log", ""), 20'000'001);
  {
    core::LogCleanupScheduler scheduler(1ms);
    scheduler.start_cleanup_scheduler();
    ASSERT_TRUE(test::eventually([&] { return fs::exists(logs / "desktop-host.1.log"); }));
  }
  EXPECT_EQ(fs::file_size(logs / "desktop-host.log"), 0);
  EXPECT_EQ(os::read_file(logs / "desktop-host.3.log"), "older");
  EXPECT_THAT(files::list(logs / "traces"), IsEmpty());
}

TEST(LogRoutes, ShowAProjectsJournalAndDiagnoseItsLatestAnalysis) {
  const auto project = sandbox().add_project();
  const std::string logs = "/api/projects/" + project.id + "/logs";
  const ServerProcess server;
  EXPECT_EQ(server.get("/api/projects/nope/logs").json(), R"({"error": "项目不存在"})"_j);
  EXPECT_EQ(server.get(logs).json(), R"({"logs": []})"_j);
  EXPECT_EQ(server.get(logs + "/diagnose").json(), R"({"error": "日志文件不存在"})"_j);

  const Path journal = test::write_file(core::agent_log_path(project.path),
                                        "{}\n{\"type\": \"agent_text\", \"data\": {\"text\": \"旧\"}}\nbroken\n7\n");
  EXPECT_EQ(server.get(logs + "?lines=3").json(), R"({"logs": [{"type": "agent_text", "data": {"text": "旧"}}, 7]})"_j);
  const auto diagnosis = [&] {
    const std::string report = json::text(server.get(logs + "/diagnose").json(), "diagnosis");
    return text::replace_all(text::replace_all(report, std::string(100, '='), "="), std::string(100, '-'), "-");
  };
  EXPECT_EQ(diagnosis(), "=\n添加需求失败诊断\n=\n\n❌ 未找到 analysis_complete 事件，可能日志不完整\n");

  os::append_to_file(journal, R"({"type": "analysis_complete", "data": {"user_message": "加购物车"}}
{"type": "agent_text", "data": {"text": "好"}}
{"type": "agent_text", "data": {"text": " "}}
{"type": "tool_call", "data": {"name": "Write", "input": {"a": "中", "b": 1}}}
{"type": "features_extracted", "data": {}}
)");
  EXPECT_THAT(diagnosis(), HasSubstr("-\n❌ AI 没有创建新 features\n\n可能原因:\n"));
  os::append_to_file(journal,
                     R"({"type": "features_extracted", "data": {"new_features_count": 2, "diagnosis": "无"}})");
  EXPECT_EQ(diagnosis(),
            "=\n添加需求失败诊断\n=\n\n1. AI 收到的消息:\n-\n加购物车\n\n2. AI 的思考和输出:\n-\n好\n\n\n"
            "3. AI 调用的工具:\n-\n  - Write: {\"a\": \"中\", \"b\": 1}\n\n"
            "4. Features 提取结果:\n-\n  总 features: 0\n  新增 features: 2\n  期望起始 ID: 0\n\n  诊断信息:\n无\n\n"
            "5. 诊断总结:\n-\nOK AI 成功创建了 2 个新 features\n=\n");
}

TEST(LogRoutes, ShowAndClearTheGlobalLogs) {
  const Path host_log = test::write_file(sandbox().log_dir() / "desktop-host.log", "one\ntwo\nthree\n");
  ServerProcess server;
  const auto clear = [&](const char* target) {
    return server.post("/api/logs/global/clear", {{"target", target}}).json();
  };
  const auto traced_events = [&] { return server.get("/api/system/traces/mine").json()["events"].size(); };
  server.get("/api/config", {{"x-trace-id", "mine"}});
  EXPECT_EQ(server.get("/api/logs/global?lines=2").json()["files"]["desktop-host.log"],
            (Json{{"path", host_log}, {"exists", true}, {"content", "two\nthree"}}));

  EXPECT_EQ(server.post("/api/logs/global/clear", Json::object()).status, 422);
  EXPECT_EQ(clear("frontend"), R"({"ok": false, "error": "不支持的清空目标: frontend"})"_j);
  EXPECT_EQ(clear("host")["cleared"], R"(["desktop-host.log"])"_j);
  EXPECT_EQ(fs::file_size(host_log), 0);
  EXPECT_EQ(traced_events(), 2);

  fs::remove(host_log);
  fs::create_directory(host_log);
  Json reply = clear("all");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["cleared"], R"(["app.log", "traces/*.jsonl"])"_j);
  EXPECT_THAT(json::texts(reply["errors"]), ElementsAre(StartsWith("desktop-host.log: ")));
  EXPECT_EQ(traced_events(), 0);

  server.stop();
  EXPECT_THAT(sandbox().app_log(), HasSubstr("日志清理调度器已停止"));
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("已注册的路由")));
  EXPECT_FALSE(text::contains(sandbox().app_log(), {"\0", 1}));
}

TEST(PortIndexAtStartUp, IsRebuiltFromTheProjectsUnlessTheRegistryIsBroken) {
  const auto first = sandbox().add_project("first");
  const auto second = sandbox().add_project("second");
  test::write_file(core::allocated_ports_path(first.path), R"({"db": 40005, "redis": null})");
  test::write_file(core::allocated_ports_path(second.path), R"({"frontend": 40005})");
  const Path index = test::write_file(sandbox().data_dir() / "ports.json", R"({"meta": {"a": 1}, "ports": {
      "40005": {"project_id": "x", "created_at": "then", "manual": true}, "40006": {"project_id": "y"}}})");
  Json expected = R"({"meta": {"a": 1}, "ports": {
      "40005": {"project_id": "", "feature_id": null, "status": "allocated", "created_at": "then"}}})"_j;
  expected["ports"]["40005"]["project_id"] = first.id + "-database";

  ServerProcess().stop();
  EXPECT_EQ(test::read_json(index), expected);
  EXPECT_THAT(sandbox().app_log(), HasSubstr("[port-index] 端口 40005 同时出现在多个项目的 allocated-ports.json 中: " +
                                             first.id + "-database, " + second.id + "-frontend"));

  test::write_file(sandbox().data_dir() / "projects.json", "{");
  ServerProcess().stop();
  EXPECT_EQ(test::read_json(index), expected);
}

}  // namespace
}  // namespace quorvin

#include "base/text.h"
#include "chat/windows/window_store.h"
#include "quality/testing/cases/module_fingerprints.h"
#include "quality/testing/runs/failure_analysis.h"
#include "support/fake_cli.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

/// One member of each record, displayed and joined by blanks.
std::string column(const Json& records, std::string_view key) {
  std::vector<std::string> values;
  for (const Json& record : records) values.push_back(json::display(record, key, "-"));
  return text::join(values, " ");
}

class TestingRoutes : public testing::Test {
 protected:
  Json get(const std::string& path) const { return server.get(route + path).json(); }
  Json del(const std::string& path) const { return server.del(route + path).json(); }
  Json post(const std::string& path, const Json& body = {}) const { return server.post(route + path, body).json(); }
  test::SocketClient connect() const { return server.connect("/ws/testing/" + project.id); }

  Json add_case() const {
    return post("/test-cases", R"({"name": "n", "description": "d", "module": "m", "steps": [],
                                   "expected_result": "e", "id": "mine"})"_j)["test_case"];
  }

  /// GRP001 and so on, each with one case.
  void add_groups(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      const Json id = post("/groups", {{"name", name}})["group"]["id"];
      post("/test-cases/move-to-group", {{"case_ids", {add_case()["id"]}}, {"target_group_id", id}});
    }
  }

  std::string of_cases(std::string_view key) const { return column(get("/test-cases")["test_cases"], key); }
  std::string of_groups(std::string_view key) const { return column(get("/groups")["groups"], key); }

  const core::Project project = sandbox().add_project();
  const Path folder = project.path / ".delvare/testing";
  const std::string route = "/api/testing/" + project.id;
  test::ServerProcess server;
};

TEST_F(TestingRoutes, KeepCasesAndPlansUnderIdsThatAreNeverShared) {
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < 3; ++i) clients.emplace_back([&] { add_case(); });
  }
  del("/test-cases/TC002");
  Json added = add_case();
  EXPECT_EQ(added["created_at"], added["updated_at"]);
  added["created_at"] = added["updated_at"] = "";
  EXPECT_EQ(added, R"({"name": "n", "description": "d", "module": "m", "priority": "medium", "preconditions": "",
      "steps": [], "expected_result": "e", "tags": [], "id": "TC004", "created_at": "", "updated_at": "",
      "status": "draft", "automated": false})"_j);

  EXPECT_EQ(
      server.put(route + "/test-cases/TC003", R"({"name": null, "status": "ready"})"_j).json()["test_case"]["name"],
      "n");
  EXPECT_EQ(column(get("/test-cases?status=draft&module=&automated=false")["test_cases"], "id"), "TC001 TC004");
  EXPECT_EQ(server.put(route + "/test-cases/TC002", Json::object()).json()["detail"], "测试用例不存在");
  EXPECT_EQ(server.post(route + "/test-cases", {{"name", "n"}}).status, 422);

  for (int i = 0; i < 2; ++i) post("/plans", {{"name", "p"}, {"test_case_ids", {"TC004", "TC002", "TC001"}}});
  EXPECT_EQ(column(get("/plans")["plans"], "id"), "TP002 TP001");
  EXPECT_EQ(column(get("/plans/TP001")["plan"]["test_cases"], "id"), "TC004 TC001");

  for (const char* damaged : {"{", "{}"}) {
    test::write_file(folder / "test-plans.json", damaged);
    EXPECT_EQ(server.del(route + "/plans/TP001").status, 500);
    EXPECT_EQ(os::read_file(folder / "test-plans.json"), damaged);
  }
}

TEST_F(TestingRoutes, ADeletedScriptTakesItsFileAndFreesItsCases) {
  const Path generated = sandbox().installation() / "tests/generated";
  test::write_file(generated, "in the way of the folder");
  test::write_file(folder / "test-cases.json", R"({"test_cases": [{"id": "TC001", "automated": true}]})");
  EXPECT_EQ(of_cases("automated"), "True");

  fs::remove(generated);
  const Path script = test::write_file(generated / project.id / "test_a.py", "");
  test::write_file(folder / "test-scripts.json",
                   R"({"test_scripts": [{"id": "S1", "file_path": "../test_a.py", "test_case_ids": ["x", "TC001"]}]})");
  EXPECT_EQ(del("/scripts/S1")["success"], true);
  EXPECT_FALSE(fs::exists(script));
  EXPECT_EQ(of_cases("automated"), "False");
  EXPECT_EQ(del("/scripts/S1")["detail"], "测试脚本不存在");
}

TEST_F(TestingRoutes, NoCaseIsLeftInAGroupThatIsGone) {
  add_groups({"a", "b", "a", "c", "a"});
  EXPECT_EQ(post("/groups/GRP002/merge-to/GRP002")["detail"], "源分组与目标分组不能相同");
  EXPECT_EQ(post("/groups/none/merge-to/GRP002")["detail"], "源分组不存在");
  EXPECT_EQ(post("/groups/none/merge-to/none")["detail"], "目标分组不存在");
  EXPECT_EQ(del("/groups/GRP002?move_to_group_id=none")["detail"], "目标分组不存在");

  EXPECT_EQ(post("/test-groups/deduplicate"), R"({"success": true, "message": "分组去重完成", "duplicates_found": 1,
      "groups_deleted": 2, "cases_updated": 2, "original_groups": 5, "final_groups": 3})"_j);
  post("/groups/reorder", {{"group_ids", {"GRP004", "none", "GRP001"}}});
  EXPECT_EQ(of_groups("name"), "c b a");
  EXPECT_EQ(of_groups("case_count"), "1 1 3");

  post("/groups/GRP002/merge-to/GRP004");
  del("/groups/GRP001");
  EXPECT_EQ(of_cases("group_id"), "- GRP004 - GRP004 -");
  EXPECT_EQ(of_cases("group_name"), " c  c ");

  fs::remove(folder / "test-cases.json");
  EXPECT_THAT(json::text(post("/test-groups/deduplicate"), "detail"), StartsWith("去重失败: "));
}

TEST_F(TestingRoutes, TheModelsNewGroupIsMadeOnce) {
  add_groups({"old", "other", "third"});
  test::FakeCli cli;
  cli.next(test::CliTurn().say(R"(Here: {"assignments": [
      {"case_id": "TC001", "group_id": "new", "group_name": "login", "reason": "fits"},
      {"case_id": "TC002", "group_id": "new", "group_name": "login"},
      {"case_id": "TC003", "group_id": "new", "group_name": "old"},
      {"case_id": "TC003", "group_id": "none"}, {"case_id": "TC003", "group_id": "new"}, 7]})"));
  const Json wanted = {{"case_ids", {"TC001", "none"}}};
  const Json reply = post("/test-cases/auto-group", wanted);
  EXPECT_EQ(column(reply["results"], "action"), "created_group assigned assigned");
  EXPECT_EQ(reply["assigned_cases"], 2);
  EXPECT_EQ(of_cases("group_id"), "GRP004 GRP004 GRP001");
  EXPECT_THAT(cli.prompts().at(0),
              HasSubstr("- GRP003: third - \n\n## 待分组的用例\n- TC001: n (模块: m, 描述: d)\n\n"));

  EXPECT_EQ(post("/test-cases/auto-group", wanted)["detail"], "AI 未能生成分组建议");
  EXPECT_EQ(post("/test-cases/auto-group", {{"case_ids", {"none"}}})["detail"], "未找到用例");
}

TEST_F(TestingRoutes, AModuleChangesWithItsCodeButNotWithItsLineEndings) {
  const Path file = test::write_file(project.path / "backend/api/deep/a.py", "a\nb\n");
  test::write_file(project.path / "frontend/src/pages/style.css", "");
  EXPECT_EQ(get("/changed-modules")["changed_modules"], R"(["backend_api"])"_j);

  test::write_json(folder / "generation-metadata.json",
                   {{"modules", {{"backend_api", {{"hash", quality::compute_module_hash({file})}}}}}});
  test::write_file(file, "a\r\nb\xff\r");
  EXPECT_EQ(get("/changed-modules")["changed_modules"], Json::array());
  EXPECT_EQ(server.get("/api/testing/none/changed-modules").json(), R"({"success": false, "error": "项目不存在"})"_j);
}

TEST_F(TestingRoutes, RunRerunMeasureAndFixWithTheRealPytest) {
  // Debian has no `python`, and its pytest-cov is too old to be asked for the JSON report, which coverage.py writes.
  sandbox().stand_in("python", R"([ "$4" = --cov-report=json ] || exec /usr/bin/python3 "$@"
/usr/bin/python3 "$1" "$2" "$3" "$5"; exec /usr/bin/python3 -m coverage json)");
  test::write_file(project.path / "pytest.ini", "[pytest]\n");
  test::write_file(project.path / "unused.py", "x = 1\n");
  test::write_file(project.path / "test_shop.py", R"py(import pytest
@pytest.mark.parametrize("item", ["tea", "a b; $(c)"])
def test_stock(item):
    assert item == "tea"
)py");
  auto socket = connect();
  socket.send({{"action", "run_tests"}});
  const auto frames = socket.receive_through("test_completed");
  EXPECT_EQ(frames.front(), R"({"type": "test_started", "data": {"framework": "pytest", "target": "all"}})"_j);
  const Json run = frames.back()["data"];
  const std::string id = json::text(run, "id");
  EXPECT_EQ(column(run["tests"], "status"), "passed failed");
  EXPECT_EQ(text::lines(json::text(run, "output")).size(), frames.size() - 2);
  EXPECT_EQ(column(get("/reports")["reports"], "name"), id);
  EXPECT_THAT(json::text(get("/reports/" + id + ".md"), "content"), HasSubstr("test_stock"));
  EXPECT_EQ(get("/reports/a..md")["detail"], "无效文件名");
  EXPECT_EQ(test::read_json(json::text(post("/report", {{"test_run_id", id}, {"format", "json"}}), "report_path")),
            run);
  EXPECT_EQ(post("/report", {{"test_run_id", id}, {"format", "pdf"}})["detail"], "不支持的报告格式");

  const Json rerun = post("/rerun-failed?test_run_id=" + id)["test_run"];
  EXPECT_EQ(column(rerun["tests"], "name"), "test_shop.py::test_stock[a b; $(c)]");
  EXPECT_EQ(column(get("/history?limit=1")["runs"], "rerun_of"), id);
  EXPECT_THAT(rerun.dump(), HasSubstr(R"("target":"all","rerun_of":")" + id + R"(","summary":)"));

  Json measured = get("/coverage");
  EXPECT_EQ(measured["coverage"]["summary"], R"({"statements": 5, "missing": 1, "covered": 4})"_j);
  EXPECT_THAT(json::text(measured, "report"),
              HasSubstr("| ❌ unused.py | 0.0% | 1 | 0 | 1 |\n| ✅ test_shop.py | 100.0% | 4 | 4 | 0 |\n\n\n## "));
  EXPECT_THAT(json::text(measured, "report"), EndsWith("建议增加测试用例：\n\n- unused.py (0.0%)\n"));

  const Path features = test::write_file(project.path / ".delvare/feature-list.json", "{");
  EXPECT_EQ(server.post(route + "/auto-fix", {{"test_run_id", id}}).status, 500);
  test::write_file(features, R"({"features": [{"id": 7}]})");
  EXPECT_EQ(post("/auto-fix", {{"test_run_id", id}, {"test_names", {"other"}}})["success"], false);
  EXPECT_EQ(post("/auto-fix", {{"test_run_id", id}})["features_created"], 1);
  EXPECT_EQ(column(test::read_json(features), "id"), "7 8");
}

TEST_F(TestingRoutes, AStopKillsTheTestsAndLeavesNoRecord) {
  auto socket = connect();
  socket.send({{"action", "run_tests"}, {"target", "e2e"}});
  EXPECT_EQ(socket.receive(), R"({"type": "error", "data": {"message": "未检测到 e2e 测试框架"}})"_j);

  fs::create_directory(project.path / "tests");
  sandbox().stand_in("python", "sleep 600 & echo $!; wait");
  const auto start = [&] {
    socket.send({{"action", "run_tests"}});
    return std::stoi(json::text(socket.receive_through("test_log").back()["data"], "line"));
  };
  int pid = start();
  socket.send({{"action", "run_tests"}});
  EXPECT_EQ(get("/status")["is_running"], true);
  socket.send({{"action", "stop"}});
  EXPECT_EQ(socket.receive(), R"({"type": "test_stopped", "data": {}})"_j);
  EXPECT_TRUE(test::eventually([&] { return !os::is_process_running(pid); }));
  EXPECT_EQ(get("/status")["is_running"], false);

  pid = start();
  server.stop();
  EXPECT_TRUE(test::eventually([&] { return !os::is_process_running(pid); }));
  EXPECT_FALSE(fs::exists(folder / "test-runs.json"));
}

TEST_F(TestingRoutes, AFrontEndRunOutlivesItsConnection) {
  test::write_file(project.path / "frontend/package.json", R"({"scripts": {"test": "x"}})");
  sandbox().stand_in("npm", "until [ -e go ]; do sleep 0.02; done; echo PASS a");
  auto first = connect();
  first.send({{"action", "run_tests"}});
  first.receive_through("test_started");
  first.close();
  auto second = connect();
  test::write_file(project.path / "frontend/go", "");
  ASSERT_TRUE(test::eventually([&] { return get("/status")["is_running"] == false; }));
  EXPECT_EQ(get("/history")["runs"][0]["summary"]["passed"], 1);
  second.send({{"action", "cancel"}});
  EXPECT_EQ(second.receive()["type"], "test_stopped");

  test::write_file(project.path / "frontend/coverage/coverage-summary.json",
                   R"({"total": {"lines": {"pct": 70}}, "a.ts": {"lines": {"pct": 70, "total": 10, "covered": 7}}})");
  EXPECT_EQ(get("/coverage?target=unit")["coverage"]["files"],
            R"([{"file": "a.ts", "coverage": 70, "statements": 10, "missing": 3, "covered": 7}])"_j);
  EXPECT_EQ(get("/coverage?target=e2e")["success"], false);
}

TEST_F(TestingRoutes, TheChatHistoryIsThatOfTheNewestWindow) {
  const chat::WindowStore store(project.path, chat::TESTING_MODULE);
  store.create_window();
  const std::string newest = json::text(store.create_window(), "id");
  for (const char* content : {"a", "b", "c"}) store.save_conversation(newest, {{"content", content}});

  Json page = get("/chat/conversations?offset=1&limit=5");
  EXPECT_EQ(column(page["conversations"], "content"), "b c");
  EXPECT_EQ(page["total"], 3);
  post("/chat/clear");
  EXPECT_EQ(get("/chat/status")["windows"]["windows"], Json::array());
}

TEST(FailureAnalysis, CauseAndSuggestionFollowTheirOwnOrders) {
  const auto both = quality::analyze_test_failure(
      {{"error", "TypeError after ModuleNotFoundError"},
       {"file", "t.py"},
       {"stack_trace", R"(File "t.py" File "/usr/lib/x.py" File "app/a.py" File "app/a.py" File "b.js")"}});
  EXPECT_EQ(both.root_cause, "类型错误，参数类型不匹配");
  EXPECT_THAT(both.fix_suggestion, StartsWith("1. 检查依赖是否已安装\n"));
  EXPECT_THAT(both.affected_files, ElementsAre("t.py", "app/a.py"));
  EXPECT_TRUE(both.urgent);

  EXPECT_EQ(quality::analyze_test_failure({{"error", "TIMEOUT"}}).root_cause, "操作超时");
  const auto unknown = quality::analyze_test_failure({{"error", "查看详细日志"}});
  EXPECT_EQ(unknown.root_cause, "测试失败: 查看详细日志");
  EXPECT_FALSE(unknown.urgent);
}

}  // namespace
}  // namespace quorvin

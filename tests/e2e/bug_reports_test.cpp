#include "support/fake_cli.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;

constexpr const char* ANALYSIS_PROMPT = "请分析以下 bug 报告";
constexpr const char* ANALYSIS = R"({"root_cause": "空指针", "affected_files": ["a.py"], "fix_suggestion": "判空"})";
constexpr const char* PASS_NEXT = R"(sed -i '0,/"passes": false/s//"passes": true/' .delvare/bug-task-list.json)";

class BugRoutes : public testing::Test {
 protected:
  BugRoutes() { cli_.when(ANALYSIS_PROMPT, CliTurn().say(ANALYSIS)); }

  /// Returns its route.
  std::string report(const std::string& mode) const {
    const Json body = {
        {"title", "闪退"}, {"description", "一点就退"}, {"fix_mode", mode}, {"scheduled_at", "2999-01-01"}};
    return base_ + "/bugs/" + json::text(server_.post(base_ + "/bugs", body).json()["report"], "id");
  }

  Json stored(const std::string& bug) const { return server_.get(bug).json()["report"]; }
  bool becomes(const std::string& bug, const std::string& status) const {
    return test::eventually([&] { return stored(bug)["status"] == status; });
  }
  bool reaches(std::string_view gate) const {
    return test::eventually([&] { return cli_.reached(gate); });
  }

  const core::Project project_ = test::sandbox().add_project();
  const Path tasks_ = project_.path / ".delvare/bug-task-list.json";
  const std::string base_ = "/api/bugs/" + project_.id;
  test::FakeCli cli_;
  test::ServerProcess server_;
};

TEST_F(BugRoutes, AReportIsAnalysedAndFixedAndASecondOneWaitsItsTurn) {
  cli_.otherwise(CliTurn().busy_until("coding").shell(PASS_NEXT).say("修好了"));
  auto stream = server_.connect("/ws/" + project_.id);
  stream.receive();
  const std::string first = report("immediate");
  ASSERT_TRUE(reaches("coding"));
  const std::string second = report("immediate");
  ASSERT_TRUE(test::eventually([&] { return stored(second)["feature_id"] == "2"; }));
  EXPECT_EQ(stored(second)["status"], "queued_for_fix");
  cli_.open("coding");

  std::vector<Json> updates;
  for (Json event : stream.receive_through("feature_resume")) {
    if (event["type"] != "bug_update" || !first.ends_with(json::text(event["data"], "bug_id"))) continue;
    event["data"].erase("bug_id");
    updates.push_back(event["data"]);
  }
  EXPECT_THAT(updates, ElementsAre(R"({"status": "analyzing"})"_j,
                                   Json{{"status", "analyzed"}, {"ai_analysis", json::parse(ANALYSIS)}},
                                   R"({"status": "queued_for_fix"})"_j, R"({"status": "fixing", "title": "闪退"})"_j,
                                   R"({"status": "fixed", "title": "闪退"})"_j));
  EXPECT_EQ(server_.get(base_ + "/bugs?status=fixed&source=").json()["total"], 2);
  EXPECT_EQ(test::read_json(tasks_)[0]["description"],
            "[Bug修复] 闪退\n问题描述: 一点就退\n根因分析: 空指针\n修复方案: 判空\n涉及文件: a.py");
  EXPECT_EQ(server_.del(first).json()["detail"], "状态为 fixed 的 Bug 不允许删除");
}

TEST_F(BugRoutes, TheQueueIsFilledEmptiedAndStopped) {
  cli_.otherwise(CliTurn().busy_until("coding"));
  const std::string running = report("deferred");
  const std::string waiting = report("deferred");
  ASSERT_TRUE(becomes(running, "analyzed") && becomes(waiting, "analyzed"));

  test::write_file(tasks_, "[{");
  EXPECT_EQ(server_.post(running + "/trigger-fix").status, 500);
  EXPECT_EQ(stored(running)["status"], "analyzed");
  fs::remove(tasks_);

  EXPECT_EQ(server_.post(running + "/trigger-fix").json(),
            R"({"ok": true, "queued": true, "task_id": 1, "status": "queued_for_fix"})"_j);
  ASSERT_TRUE(reaches("coding"));
  EXPECT_EQ(server_.post(running + "/trigger-fix").json(),
            R"({"ok": true, "queued": true, "status": "fixing", "message": "已在队列中"})"_j);
  EXPECT_EQ(server_.post(running + "/cancel-fix").json()["detail"], "只能取消排队中的 bug，当前状态: fixing");

  server_.post(waiting + "/trigger-fix");
  EXPECT_EQ(server_.post(waiting + "/cancel-fix").json()["message"], "已从修复队列中移除");
  EXPECT_EQ(test::read_json(tasks_).size(), 1);

  EXPECT_EQ(server_.post(waiting + "/trigger-fix").json()["task_id"], 2);
  server_.post(base_ + "/stop-fix");
  EXPECT_EQ(server_.get(base_ + "/bugs?status=cancelled").json()["total"], 2);
  EXPECT_EQ(server_.post(running + "/trigger-fix").json()["task_id"], 3);
  EXPECT_EQ(test::read_json(tasks_).size(), 2);
}

TEST_F(BugRoutes, AnAnalysisThatYieldsNothingStartsNoFix) {
  EXPECT_EQ(server_.post(base_ + "/bugs", R"({"title": "", "description": "", "fix_mode": "later"})"_j).status, 400);
  EXPECT_EQ(server_.post(base_ + "/bugs", R"({"title": "", "description": "", "fix_mode": "deferred"})"_j).status, 400);

  cli_.once(ANALYSIS_PROMPT, CliTurn().say(R"({"type": "error", "error": {"message": "overloaded"}})"));
  const std::string failed = report("immediate");
  ASSERT_TRUE(becomes(failed, "failed"));
  EXPECT_EQ(server_.post(failed + "/trigger-fix").json()["detail"], "当前状态 failed 不允许触发修复");

  // The next report gets the id of the deleted one, but not its analysis.
  cli_.once(ANALYSIS_PROMPT, CliTurn().silent_until("deleted").say(ANALYSIS));
  const std::string deleted = report("immediate");
  ASSERT_TRUE(reaches("deleted"));
  server_.del(deleted);
  EXPECT_EQ(server_.get(deleted).status, 404);
  cli_.once(ANALYSIS_PROMPT, CliTurn().say("看不出来"));
  ASSERT_EQ(report("deferred"), deleted);
  ASSERT_TRUE(becomes(deleted, "analyzed"));
  cli_.open("deleted");

  cli_.once(ANALYSIS_PROMPT, CliTurn().say(ANALYSIS).silent_until("shutdown"));
  report("immediate");
  ASSERT_TRUE(reaches("shutdown"));
  EXPECT_EQ(server_.stop(), 0);

  const Json reports = test::read_json(project_.path / ".delvare/bug-reports.json")["reports"];
  EXPECT_EQ(reports[1]["ai_analysis"], R"({"root_cause": "看不出来", "affected_files": [],
      "fix_suggestion": "请查看原始分析日志", "priority": "medium"})"_j);
  EXPECT_EQ(reports[2]["status"], "failed");
  EXPECT_FALSE(files::exists(tasks_));
}

}  // namespace
}  // namespace quorvin

#include "support/fake_cli.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;

constexpr const char* PLAN = R"({"modules": [{"name": "用户", "sub_modules": [{"steps": [
    {"id": "A", "notes": "留着"}, {"id": "B"}, {"id": "A"}]}]}]})";

Json frame(std::string_view type, const Json& data = Json::object()) {
  return {{"type", type}, {"data", data}};
}

class AcceptanceTesting : public testing::Test {
 protected:
  Json get(const std::string& route) const { return server_.get(base_ + route).json(); }
  Json post(const std::string& route, const Json& body = {}) const { return server_.post(base_ + route, body).json(); }
  Json error(std::size_t index) const { return get("/errors")["data"].at(index); }

  test::SocketClient order(const Json& message) const {
    auto socket = connect();
    socket.send(message);
    return socket;
  }
  test::SocketClient connect() const { return server_.connect("/ws/uat/" + project_.id); }

  http::ClientResponse upload(std::string_view error_id, const std::string& name) const {
    return server_.send_multipart("POST", fmt::format("{}/errors/{}/screenshot", base_, error_id),
                                  {{"file", "pixels", name}});
  }

  const core::Project project_ = test::sandbox().add_project();
  const Path plan_file_ = project_.path / ".delvare/uat/acceptance-plan.json";
  const Path errors_file_ = project_.path / ".delvare/uat/error-reports.json";
  const std::string base_ = "/api/uat/" + project_.id;
  test::FakeCli cli_;
  test::ServerProcess server_;
};

TEST_F(AcceptanceTesting, APlanIsMadeFromWhatTheProjectHolds) {
  const Path hidden = project_.path / ".delvare";
  test::write_file(project_.path / "package.json", R"({"devDependencies": {"express": "4", "react": "18"}})");
  test::write_file(project_.path / "requirements.txt", "FastAPI==1");
  test::write_file(project_.path / "node_modules/react/index.js", "");
  test::write_file(project_.path / "src/api/main.py", "");
  test::write_file(hidden / "product/conversations/win_1.json",
                   R"({"conversations": [{"content": "记账"}, {"role": "assistant", "content": "好的"}]})");
  test::write_file(hidden / "project-meta.json",
                   R"({"milestones": [{"id": "auth", "description": "账号"}, {"domain": "pay"}]})");
  test::write_file(hidden / "feature-list.json",
                   R"([{"id": 1, "description": "注册", "status": "completed", "milestone_domain": "auth"}])");
  const std::string answer = fmt::format("如下 {{x}}\n```JSON\n{}\n```", PLAN);
  cli_.otherwise(CliTurn().tool("Read").tool("").say(answer));

  auto socket = order({{"action", "generate_plan"}});
  const auto frames = socket.receive_through("agent_end");
  const Json plan = test::read_json(plan_file_);
  EXPECT_THAT(frames,
              ElementsAre(frame("agent_start"), frame("log", "[工具调用] Read"), frame("log", "[工具调用] unknown"),
                          frame("log", answer), frame("done", {{"plan", plan}}), frame("agent_end")));
  EXPECT_EQ(plan["modules"][0]["sub_modules"][0]["steps"][0],
            R"({"id": "A", "notes": "留着", "status": "pending", "tested_at": null, "error_report_id": null})"_j);
  EXPECT_THAT(
      cli_.prompts().at(0),
      HasSubstr("- 技术栈: React, Express, FastAPI\n\n# 里程碑与功能清单\n\n## 里程碑: auth\n描述: 账号\n"
                "  - [completed] 注册\n\n## 里程碑: pay\n  （暂无功能）\n\n\n# 产品需求\n需求: 记账\n\n说明: 好的\n\n"
                "# 项目代码结构\n.\n./node_modules\n./src\n./src/api\n\n"));

  socket.send({{"action", "generate_plan"}, {"milestone_domain", "none"}});
  socket.receive_through("agent_end");
  EXPECT_THAT(cli_.prompts().at(1), Not(HasSubstr("里程碑")));
}

TEST_F(AcceptanceTesting, TheOldPlanSurvivesABadAnswerAndAStop) {
  test::write_file(plan_file_, PLAN);
  for (const char* answer : {"做不到", R"({"error": "overloaded"})"}) {
    cli_.next(CliTurn().say(answer));
    auto socket = order({{"action", "generate_plan"}});
    const Json failure = socket.receive_through("error").back();
    EXPECT_THAT(json::text(failure, "data"), StartsWith("解析 AI 返回的 JSON 失败: "));
    EXPECT_EQ(socket.receive(), failure);  // The agent's word, and then the job's.
    EXPECT_EQ(os::read_file(plan_file_.parent_path() / "debug_response.txt"),
              fmt::format("原始响应:\n{0}\n\n提取的JSON:\n{0}", answer));
  }
  EXPECT_THAT(cli_.prompts().at(0), HasSubstr("（未找到产品需求文档）"));

  cli_.next(CliTurn().say(R"({"modules": []})").hang());
  auto socket = order({{"action", "generate_plan"}});
  socket.receive_through("log");
  socket.send({{"action", "stop"}});
  auto frames = socket.receive_through("task_stopped");
  std::erase_if(frames, [](const Json& one) { return one["type"] == "log"; });
  EXPECT_THAT(frames, ElementsAre(frame("agent_end", {{"cancelled", true}}), frame("task_stopped")));
  EXPECT_EQ(os::read_file(plan_file_), PLAN);
}

TEST_F(AcceptanceTesting, StepsKeepTheirResults) {
  EXPECT_EQ(get("/status"), R"({"ok": true, "has_plan": false, "progress": null, "error_count": 0})"_j);
  test::write_file(plan_file_, PLAN);

  EXPECT_EQ(post("/steps/A", {{"passed", true}})["message"], "步骤状态更新成功");
  post("/steps/B", {{"passed", false}, {"notes", "坏了"}});
  EXPECT_EQ(get("/status")["progress"], R"({"total_modules": 1, "total_sub_modules": 1, "total_steps": 3,
      "passed_steps": 1, "failed_steps": 1, "pending_steps": 1, "completion_rate": 0.33})"_j);
  EXPECT_EQ(post("/steps/C", {{"passed", true}})["detail"], "步骤 C 不存在");

  EXPECT_EQ(post("/steps/batch", R"({"step_ids": ["A", "A", "C"], "action": "pass"})"_j)["updated"], 2);
  post("/steps/batch", R"({"step_ids": ["B"], "action": "reset"})"_j);
  const Json plan = get("/plan")["data"];
  EXPECT_EQ(plan["statistics"]["completion_rate"], 0.67);
  EXPECT_EQ(plan["modules"][0]["sub_modules"][0]["steps"][1],
            R"({"id": "B", "status": "pending", "tested_at": null, "notes": ""})"_j);

  EXPECT_EQ(server_.del(base_ + "/plan").status, 200);
  EXPECT_EQ(get("/plan")["detail"], "验收计划不存在");
}

TEST_F(AcceptanceTesting, Refusals) {
  test::write_file(errors_file_, R"({"reports": [{"id": "ERR_001", "status": "fixed"}]})");
  const std::tuple<std::string, Json, int, std::string> cases[] = {
      {"/api/uat/unknown/steps/batch", R"({"step_ids": [], "action": "skip"})"_j, 400, "action 必须是 pass/fail/reset"},
      {"/api/uat/unknown/steps/batch", R"({"step_ids": [], "action": "pass"})"_j, 400, "step_ids 不能为空"},
      {"/api/uat/unknown/errors", {{"step_id", "A"}}, 404, "项目不存在"},
      {"/api/uat/unknown/chat/clear", {}, 404, "项目不存在"},
      {base_ + "/errors", {{"description", "no step"}}, 422, ""},
      {base_ + "/steps/A", {{"passed", true}}, 404, "验收计划不存在"},
      {base_ + "/errors/ERR_002/create-fix-task", {}, 404, "错误 ERR_002 不存在"},
      {base_ + "/errors/ERR_001/create-fix-task", {}, 400, "错误状态为 fixed，只有 analyzed 状态可以创建修复任务"},
  };
  for (const auto& [route, body, status, detail] : cases) {
    const auto reply = server_.post(route, body);
    EXPECT_EQ(std::pair(reply.status, json::text(reply.json(), "detail")), std::pair(status, detail)) << route;
  }
  EXPECT_EQ(upload("..%5Cx", "a.png").json()["detail"], "非法路径");
  EXPECT_EQ(order({{"action", "fix_error"}}).receive(), frame("error", "缺少 error_id 参数"));
  for (const char* route : {"/ws/uat/unknown", "/ws/uat-chat/unknown"}) {
    EXPECT_EQ(server_.connect(route).receive(), frame("error", "项目不存在"));
  }

  test::write_file(errors_file_, "{\"reports\": [");
  for (const auto& reply : {server_.post(base_ + "/errors", {{"step_id", "A"}}), upload("ERR_001", "a.png")}) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(json::text(reply.json(), "detail"), StartsWith("读取错误报告文件失败: "));
  }
  EXPECT_EQ(get("/errors")["count"], 0);
  EXPECT_EQ(os::read_file(errors_file_), "{\"reports\": [");
  EXPECT_THAT(files::list(errors_file_.parent_path() / "screenshots"), IsEmpty());
}

TEST_F(AcceptanceTesting, ReportedErrorsAreAnalysedInTurnAndHandedOn) {
  cli_.next(CliTurn().silent_until("reported").say(R"(原因: {"root_cause": "缺少路由"})"));
  cli_.next(CliTurn().say("看不出来"));
  EXPECT_EQ(post("/errors", {{"step_id", "A"}, {"description", "白屏"}, {"error_log", "TypeError"}}),
            R"({"ok": true, "error_id": "ERR_001", "message": "问题已记录，正在后台分析..."})"_j);
  post("/errors", {{"step_id", "B"}});
  upload("ERR_001", "");
  EXPECT_EQ(upload("ERR_001", "../shot.JPG").json()["screenshot_path"], "screenshots/ERR_001_2.JPG");
  cli_.open("reported");
  ASSERT_TRUE(test::eventually([&] { return get("/errors?status=analyzed")["count"] == 2; }));

  EXPECT_THAT(cli_.prompts().at(0), HasSubstr("- 用户描述: 白屏\n- 错误日志:\nTypeError\n"));
  EXPECT_EQ(error(0)["screenshots"], R"(["screenshots/ERR_001_1.png", "screenshots/ERR_001_2.JPG"])"_j);
  EXPECT_EQ(error(0)["ai_analysis"], R"({"root_cause": "缺少路由", "related_task_id": null})"_j);
  EXPECT_EQ(error(1)["ai_analysis"], R"({"error_category": "bug", "root_cause": "看不出来", "affected_files": [],
      "suggested_fix": "请查看原始分析日志", "severity": "medium", "related_task_id": null})"_j);

  EXPECT_EQ(post("/errors/ERR_002/create-fix-task", {{"fix_mode", "deferred"}, {"scheduled_at", "今晚"}}),
            R"({"ok": true, "message": "延迟修复任务已安排，将于 今晚 触发", "dev_running": false})"_j);
  EXPECT_EQ(error(1)["scheduled_at"], "今晚");
  EXPECT_EQ(get("/summary")["data"]["pending_errors"], Json::array({error(0)}));

  // The project has no plan to add a requirement to.
  post("/errors/ERR_001/create-fix-task");
  const Path tasks = project_.path / ".delvare/bug-task-list.json";
  ASSERT_TRUE(test::eventually([&] { return files::exists(tasks); }));
  EXPECT_EQ(test::read_json(tasks)[0]["error_id"], "ERR_001");
  EXPECT_EQ(get("/summary")["data"]["fixed_count"], 2);
}

TEST_F(AcceptanceTesting, AnOrderedAnalysisGoesOnWithThePendingOnesUntilOneFails) {
  test::write_file(errors_file_, R"({"reports": [{"id": "E1", "status": "pending", "created_at": "2"},
      {"id": "E2", "status": "pending", "created_at": "1"}, {"id": "E3", "status": "fixed"}]})");
  cli_.when("错误 ID: E1", CliTurn().api_error(401));
  auto socket = order({{"action", "analyze_error"}, {"error_id", "E3"}});
  for (const char* id : {"E3", "E2"}) EXPECT_EQ(socket.receive_through("done").back()["data"]["error_id"], id);
  socket.receive_through("error");
  ASSERT_TRUE(test::eventually([&] { return error(0)["status"] == "pending"; }));
  EXPECT_THAT(json::text(error(0), "ai_analysis"), StartsWith("分析失败: "));
}

TEST_F(AcceptanceTesting, AFixIsReplayedToANewClientAndAStoppedOneFails) {
  test::write_file(errors_file_, R"({"reports": [{"id": "E1", "status": "analyzed"}]})");
  const Json fix = {{"action", "fix_error"}, {"error_id", "E1"}};
  cli_.next(CliTurn().say("改").silent_until("followed").say("好了"));
  auto starter = order(fix);
  const auto so_far = starter.receive_through("log");
  auto follower = connect();
  EXPECT_EQ(follower.receive_through("log"), so_far);
  cli_.open("followed");
  EXPECT_EQ(follower.receive(), frame("log", "好了"));
  EXPECT_THAT(test::types_of(starter.receive_through("agent_end")), ElementsAre("done", "agent_end"));
  EXPECT_EQ(error(0)["status"], "fixed");

  cli_.next(CliTurn().say("再改").hang());
  follower.send(fix);
  follower.receive_through("log");
  EXPECT_EQ(server_.stop(), 0);
  const Json stopped = test::read_json(errors_file_)["reports"][0];
  EXPECT_EQ(stopped["status"], "failed");
  EXPECT_EQ(stopped["ai_analysis"], "修复失败: 任务已被用户取消");
}

TEST_F(AcceptanceTesting, TheChatKnowsTheProgressAndKeepsItsHistory) {
  test::write_file(plan_file_, PLAN);
  post("/steps/B", {{"passed", true}});
  test::write_file(errors_file_, R"({"reports": [{"description": "慢"}, {"status": "fixed"}, {"status": "pending"}]})");

  auto socket = server_.connect("/ws/uat-chat/" + project_.id);
  socket.send({{"message", "进度?"}});
  ASSERT_TRUE(test::eventually([&] { return get("/chat/conversations")["total"] == 2; }));

  const std::string prompt = cli_.calls().at(0).system_prompt;
  EXPECT_THAT(prompt, HasSubstr("共 3 步骤 — ✅ 1 通过, ❌ 0 失败, ⏳ 2 待验证\n模块列表:\n- 用户 (1/3)\n"));
  EXPECT_THAT(prompt, HasSubstr("共 3 个错误 (2 pending, 1 fixed)\n最近的错误:\n- [pending] 慢\n- [fixed] 未知\n"));
  EXPECT_EQ(get("/chat/conversations?offset=1&limit=5")["conversations"].size(), 1);
  EXPECT_EQ(get("/chat/status")["windows"]["windows"].size(), 1);
  EXPECT_EQ(post("/chat/clear"), R"({"success": true})"_j);
  EXPECT_EQ(get("/chat/conversations"), R"({"conversations": [], "total": 0})"_j);
}

}  // namespace
}  // namespace quorvin

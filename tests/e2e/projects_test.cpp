#include <future>

#include "base/text.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/plan.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;

const Json OK = {{"ok", true}};

class ProjectRoutes : public testing::Test {
 protected:
  void configure() const { model_.select_in(server_); }

  Json get(std::string_view path) const { return server_.get(fmt::format("/api/projects{}", path)).json(); }
  Json post(std::string_view path, const Json& body = {}) const {
    return server_.post(fmt::format("/api/projects{}", path), body).json();
  }

  void store(std::string_view file, const Json& content) const { test::write_json(hidden_ / file, content); }
  static Json records() { return test::read_json(test::sandbox().data_dir() / "projects.json"); }
  static Json record_of(const Json& reply) { return records()[json::text(reply, "project_id")]; }

  /// Starts a session that is busy until the gate "finish" opens, and returns its CLI's process id.
  int start_busy_session() {
    configure();
    store("feature-list.json", R"([{"id": 1, "passes": false}])"_j);
    cli_.next(CliTurn().busy_until("finish"));
    cli_.otherwise(CliTurn().write(".delvare/feature-list.json", R"([{"id": 1, "passes": true}])"));
    EXPECT_EQ(post(id_ + "/start-execution")["success"], true);
    EXPECT_TRUE(test::eventually([&] { return cli_.reached("finish"); }));
    return cli_.calls().at(0).pid;
  }

  bool completes() const {
    return test::eventually([&] { return get(id_)["status"] == "completed"; });
  }

  const core::Project project_ = test::sandbox().add_project();
  const std::string id_ = "/" + project_.id;
  const Path hidden_ = project_.path / ".delvare";
  const Path root_ = test::sandbox().root();
  test::FakeCli cli_;
  const test::ScriptedModel model_;
  const test::ServerProcess server_;
};

TEST_F(ProjectRoutes, RefuseInTheirOwnShapes) {
  const Json body = {{"name", "n"}, {"description", "d"}, {"path", root_ / "none"}, {"message", "hi"}};
  for (const char* route : {"/create", "/create-parallel", "/import", "/create-with-analysis", "/x/start-execution",
                            "/x/chat", "/x/restart"}) {
    EXPECT_EQ(post(route, body), R"({"error": "请先在设置中配置 API Key"})"_j) << route;
  }
  EXPECT_EQ(post("/x/chat", Json::object()), R"({"success": false, "error": "消息不能为空"})"_j);

  configure();
  for (const char* route : {"delete", "restart", "resume", "ports/reconcile", "config", "milestone/resume"}) {
    EXPECT_EQ(post(fmt::format("/x/{}", route), body), R"({"error": "项目不存在"})"_j) << route;
  }
  for (const char* route : {"/x/confirm-tasks", "/x/start-execution", "/x/chat"}) {
    EXPECT_EQ(post(route, body), R"({"success": false, "error": "项目不存在"})"_j) << route;
  }
  for (const char* route : {"/x/pause", "/x/stop"}) EXPECT_EQ(post(route), OK);
  for (const char* route : {"/import", "/import-only"}) EXPECT_EQ(post(route, body)["error"], "项目路径不存在");
  EXPECT_EQ(post("/create-parallel", {{"name", ".."}, {"description", ""}})["error"], "非法名称");
  EXPECT_EQ(get("/x")["error"], "项目不存在");
  EXPECT_EQ(server_.get("/api/projects/x/meta").status, 404);
  EXPECT_EQ(server_.post("/api/projects/create", {{"name", "n"}}).status, 422);

  const Path blocked = test::write_file(root_ / "file", "") / "sub";
  EXPECT_EQ(server_.post("/api/projects/create", {{"name", "n"}, {"description", ""}, {"path", blocked}}).status, 500);
  EXPECT_EQ(records().size(), 1);
}

TEST_F(ProjectRoutes, CreateAFolderThatNoNameLeadsOutOf) {
  const Json only = post("/create-only", {{"name", "../a\\b"}, {"description", "商店"}});
  const Path folder = test::sandbox().data_dir() / "projects" / (".._a_b-" + json::text(only, "project_id"));
  EXPECT_EQ(
      record_of(only),
      (Json{{"name", "../a\\b"}, {"description", "商店"}, {"path", folder}, {"mode", "create"}, {"status", "idle"}}));
  EXPECT_THAT(files::read_text(folder / ".delvare/product/conversations.json"), HasSubstr("项目需求：商店"));
  // Against the server's own working folder, a relative path would lead wherever its ".." say.
  for (const char* route : {"/create-only", "/import-only"}) {
    const Json body = {{"name", "n"}, {"description", ""}, {"path", "../elsewhere"}};
    EXPECT_EQ(server_.post(fmt::format("/api/projects{}", route), body).status, 422) << route;
  }

  configure();
  const Json parallel = post("/create-parallel", {{"name", "../p"}, {"description", "d"}, {"path", root_}});
  EXPECT_EQ(parallel["path"], Json(root_ / ".._p"));
  EXPECT_EQ(record_of(parallel)["max_parallel"], 3);
  EXPECT_TRUE(files::is_folder(root_ / ".._p/.git"));
}

TEST_F(ProjectRoutes, ImportAFolderAndLeaveItsIgnoreRules) {
  test::write_file(root_ / "old/.env", "PORT=5173\n");
  const Path ignore = test::write_file(root_ / "old/.gitignore", "mine\n");
  const Json only = post("/import-only", {{"path", root_ / "old/"}});
  EXPECT_EQ(only["detected_port"], 5173);
  EXPECT_EQ(record_of(only)["name"], "old");
  EXPECT_THAT(cli_.calls(), IsEmpty());

  configure();
  const Json started = post("/import", {{"path", root_ / "old"}, {"description", "加搜索"}});
  ASSERT_TRUE(test::eventually([&] { return get("/" + json::text(started, "project_id"))["status"] == "failed"; }));
  EXPECT_THAT(cli_.prompts().at(0), HasSubstr("## 修改需求\n加搜索\n"));
  EXPECT_THAT(files::read_text(ignore), testing::AllOf(StartsWith("mine\n"), Not(HasSubstr(".venv"))));
}

TEST_F(ProjectRoutes, KeepAProjectThatIsAddedDuringAnAnalysis) {
  configure();
  const Json request = {{"name", "n"}, {"description", "d"}};
  EXPECT_EQ(post("/create-with-analysis", request), R"({"success": false, "error": "任务列表生成失败"})"_j);

  cli_.next(CliTurn().silent_until("planned").write(".delvare/feature-list.json", R"([{"id": 1}])"));
  auto analysis = std::async(std::launch::async, [&] { return post("/create-with-analysis", request); });
  EXPECT_TRUE(test::eventually([&] { return cli_.reached("planned"); }));
  post("/create-only", request);
  cli_.open("planned");
  const Json reply = analysis.get();
  EXPECT_EQ(reply["tasks"], R"([{"id": 1}])"_j);
  EXPECT_EQ(record_of(reply)["status"], "pending");
  EXPECT_EQ(records().size(), 3);

  EXPECT_EQ(post("/" + json::text(reply, "project_id") + "/confirm-tasks", Json::object())["success"], true);
  EXPECT_EQ(test::read_json(to_path(json::text(reply, "path")) / ".delvare/feature-list.json"), Json::array());
  EXPECT_EQ(record_of(reply)["skills_deployed"], true);
}

TEST_F(ProjectRoutes, ChatInOneConversation) {
  configure();
  EXPECT_EQ(post(id_ + "/chat", {{"message", "hi"}}), R"({"success": true, "response": "ok"})"_j);
  server_.send_multipart("POST", "/api/projects" + id_ + "/chat", {{"message", "see"}, {"files", "x\xFFy", "a.txt"}});
  EXPECT_THAT(cli_.prompts(), ElementsAre("hi", "see\n\n附件内容:\n\n--- a.txt ---\nxy\n"));
  EXPECT_EQ(cli_.calls().at(1).option("--resume"), "session-1");

  cli_.next(CliTurn().api_error(401));
  EXPECT_THAT(json::text(post(id_ + "/chat", {{"message", "hi"}}), "error"), StartsWith("聊天失败: "));
}

TEST_F(ProjectRoutes, StoreUploadsThoughARunningProjectTakesNoRequirement) {
  start_busy_session();
  const auto add = [&](const char* filename) {
    return server_.send_multipart("POST", "/api/projects" + id_ + "/add-requirement",
                                  {{"requirement", "more"}, {"files", "text", filename}});
  };
  EXPECT_EQ(add("a/..").status, 422);
  EXPECT_EQ(add("../../notes.md").json()["error"], "项目正在运行中，请暂停后再添加新需求");
  const auto stored = files::list_recursively(hidden_ / "uploads");
  ASSERT_EQ(stored.size(), 1);
  EXPECT_THAT(files::relative_name(stored[0], hidden_), testing::MatchesRegex("uploads/[0-9a-f]{8}/notes.md"));
}

TEST_F(ProjectRoutes, PauseAndResumeInTheSameCli) {
  start_busy_session();
  EXPECT_EQ(get(id_ + "/dev/snapshot")["is_running"], true);
  EXPECT_EQ(post(id_ + "/pause"), OK);
  EXPECT_EQ(get("")[0]["status"], "paused");
  ASSERT_TRUE(test::eventually([&] { return text::contains(Json(cli_.calls().at(0).input).dump(), "interrupt"); }));

  EXPECT_EQ(post(id_ + "/resume"), OK);
  EXPECT_TRUE(completes());
  EXPECT_EQ(cli_.calls().size(), 1);
}

TEST_F(ProjectRoutes, RestartEndsTheRunningSessionAndBeginsAnother) {
  const int pid = start_busy_session();
  EXPECT_EQ(post(id_ + "/restart"), OK);
  EXPECT_TRUE(test::ends(pid));
  EXPECT_TRUE(completes());
}

TEST_F(ProjectRoutes, DeleteEndsTheSessionAndFreesThePorts) {
  EXPECT_THAT(json::text(post(id_ + "/ports/reconcile"), "error"), StartsWith("无法确定项目所需服务"));
  store("project-meta.json", R"({"runtime_services": ["backend"]})"_j);
  const Json first = post(id_ + "/ports/reconcile");
  EXPECT_EQ(first["services"], R"(["backend"])"_j);
  EXPECT_EQ(post(id_ + "/ports/reconcile"), first);
  EXPECT_NE(post(id_ + "/ports/reallocate")["ports"], first["ports"]);

  const int pid = start_busy_session();
  EXPECT_EQ(post(id_ + "/delete?delete_files=true"), R"({"ok": true, "deleted_files": true})"_j);
  EXPECT_TRUE(test::ends(pid));
  EXPECT_FALSE(files::exists(project_.path));
  EXPECT_THAT(files::read_text(test::sandbox().data_dir() / "ports.json"), Not(HasSubstr(project_.id)));

  const core::Project kept = test::sandbox().add_project("kept");
  EXPECT_EQ(post("/" + kept.id + "/delete")["deleted_files"], false);
  EXPECT_TRUE(files::exists(kept.path));
  EXPECT_EQ(get(""), Json::array());
}

TEST_F(ProjectRoutes, WaitForTheAcceptanceOfAFinishedMilestone) {
  configure();
  store("project-meta.json", R"({"milestones": [{"domain": "auth", "name": "登录"}]})"_j);
  store("feature-list.json", R"([{"id": 1, "passes": true, "milestone_domain": "auth"},
      {"id": 2, "passes": true, "milestone_domain": "unassigned"},
      {"id": 3, "passes": true, "milestone_domain": "pay"}, {"id": 4, "milestone_domain": "pay"}])"_j);
  for (const char* route : {"/restart", "/resume"}) {
    EXPECT_EQ(post(id_ + route),
              R"({"milestone_pending": true, "triggered_milestone": {"domain": "auth", "name": "登录"}})"_j);
  }
  EXPECT_EQ(get(id_ + "/dev/snapshot"), (Json{{"project_id", project_.id},
                                              {"is_running", false},
                                              {"status", "idle"},
                                              {"current_session", 0},
                                              {"total_sessions", 0},
                                              {"total_tokens", 0},
                                              {"progress", {{"total", 0}, {"done", 0}, {"percent", 0}}},
                                              {"recent_logs", Json::array()},
                                              {"passed_milestone_domains", {"auth"}},
                                              {"pause_reason", nullptr}}));

  EXPECT_EQ(post(id_ + "/milestone/resume")["success"], true);
  EXPECT_EQ(get(id_)["milestone_status"]["triggered_milestone"]["description"], "");
  post(id_ + "/milestone/resume", {{"milestone_domain", "auth"}});
  EXPECT_EQ(get(id_)["milestone_status"], R"({"passed_domains": ["auth"], "triggered_milestone": null})"_j);
}

/// Two features, whose after-coder check holds each one until the test lets the checks pass, on a server that the test
/// may start anew.
class EndingRun : public testing::Test {
 protected:
  EndingRun() {
    start_server();
    cli_.when(test::CODING_SESSION, test::complete_feature());
  }

  void start_server() {
    server_.reset();
    server_.emplace();
    model_.select_in(*server_);
  }
  Json post(std::string_view route, const Json& body = {}) const {
    return server_->post(fmt::format("/api/projects/{}{}", project_.id, route), body).json();
  }
  Json detail() const { return server_->get("/api/projects/" + project_.id).json(); }

  /// Writes a fresh plan, with features 1 and 2 in milestones "a" and "b" where asked.
  void plan(bool milestones) const {
    fs::remove_all(project_.path / ".delvare");
    for (const char* file : {"checking", "checked"}) fs::remove(project_.path / file);
    test::Plan plan(2);
    plan.meta["runtime_services"] = Json::object();
    plan.meta["verification"]["test_command"] = {"sh", "-c",
                                                 "touch checking; until [ -e checked ]; do sleep 0.01; done"};
    if (milestones) {
      plan.add_milestone("a", {1});
      plan.add_milestone("b", {2});
    }
    plan.write_to(project_.path);
  }
  /// Begins the run, and waits until feature 1, which its CLI has completed, is being checked.
  void begin() const {
    EXPECT_EQ(post("/resume"), OK);
    ASSERT_TRUE(test::eventually([&] { return files::exists(project_.path / "checking"); }));
  }
  void let_checks_pass() const { test::write_file(project_.path / "checked", ""); }

  /// Whether the run that is going on comes to its end.
  bool run_ends() const {
    return test::eventually([&] {
      const Json tasks = server_->get("/api/system/processes").json()["tasks"];
      return std::ranges::any_of(tasks, [&](const Json& task) {
        return task["project_id"] == project_.id && task["task_type"] == "dev" && json::is_set(task, "ended_at");
      });
    });
  }
  bool reaches(std::string_view status) const {
    return test::eventually([&] { return detail()["status"] == status; });
  }
  /// Whether the run holds for the review of that milestone.
  bool reviews(std::string_view domain) const {
    return test::eventually([&] {
      const auto log = test::read_json_lines(project_.path / ".delvare/agent.log");
      return detail()["status"] == "paused" && std::ranges::any_of(log, [&](const Json& entry) {
               return entry["type"] == "milestone_checkpoint" && entry["data"]["milestone_domain"] == domain;
             });
    });
  }
  /// The statuses that the runs have announced so far, in one line.
  std::string statuses() const {
    std::vector<std::string> found;
    for (const Json& entry : test::read_json_lines(project_.path / ".delvare/agent.log")) {
      if (entry["type"] == "status") found.push_back(json::text(entry, "data"));
    }
    return text::join(found, " ");
  }

  const core::Project project_ = test::sandbox().add_project();
  test::FakeCli cli_;
  /// For the evaluation in a milestone's acceptance.
  const test::ScriptedModel model_{[](const Json&) { return test::ModelAnswer::text(R"({"passed": true})"); }};
  std::optional<test::ServerProcess> server_;
};

// A pause during the check leaves no CLI to go on in, and the run ends paused once the check is done: the resume, or
// the start, that came meanwhile has the project developed to its end all the same.
TEST_F(EndingRun, AResumeOrAStartThatComesAsAPausedRunEndsHasTheProjectCompleted) {
  for (const char* route : {"/resume", "/start-execution"}) {
    SCOPED_TRACE(route);
    plan(false);
    begin();
    EXPECT_EQ(post("/pause"), OK);
    const Json reply = post(route);
    EXPECT_TRUE(reply == OK || reply == R"({"success": true, "message": "任务执行已启动"})"_j) << reply;
    let_checks_pass();
    EXPECT_TRUE(reaches("completed"));
    ASSERT_TRUE(run_ends());
    EXPECT_EQ(detail()["features"]["done"], 2);
    EXPECT_THAT(statuses(), testing::MatchesRegex("running paused paused running completed( completed)?"));
  }

  plan(false);
  begin();
  EXPECT_EQ(post("/stop"), OK);
  EXPECT_EQ(post("/resume"), OK);
  let_checks_pass();
  EXPECT_TRUE(reaches("completed"));
  EXPECT_EQ(detail()["features"]["done"], 2);
  EXPECT_EQ(statuses(), "running stopped running completed");
}

// A milestone whose acceptance a pause or a stop kept back waits for the run, not for the user: a resume or a restart,
// also one while the run still ends or after the server has started anew, starts the run, which accepts it first. Under
// review it then waits for the user, and a resume meanwhile is refused.
TEST_F(EndingRun, AMilestoneThatAPauseOrAStopHeldBackIsAcceptedWhenTheRunGoesOn) {
  enum class After { nothing, the_end, a_new_server };
  const struct {
    std::string_view mode, hold, follow;
    After after;
  } cases[] = {
      {"auto", "/pause", "/resume", After::the_end},
      {"auto", "/pause", "/restart", After::the_end},
      {"auto", "/stop", "/resume", After::a_new_server},
      {"auto", "/pause", "/resume", After::nothing},
      {"milestone_review", "/pause", "/resume", After::the_end},
      {"milestone_review", "/stop", "/restart", After::a_new_server},
      {"milestone_review", "/pause", "/restart", After::nothing},
  };
  for (const auto& [mode, hold, follow, after] : cases) {
    constexpr std::string_view AFTER[] = {"at once", "once the run has ended", "on a new server"};
    SCOPED_TRACE(fmt::format("{} {} {} {}", mode, hold, follow, AFTER[static_cast<int>(after)]));
    plan(true);
    post("/config", {{"execution_mode", mode}});
    begin();
    EXPECT_EQ(post(hold), OK);
    if (after != After::nothing) {
      let_checks_pass();
      ASSERT_TRUE(run_ends());
      EXPECT_EQ(detail()["milestone_status"]["passed_domains"], Json::array());
    }
    if (after == After::a_new_server) start_server();

    EXPECT_EQ(post(follow), OK);
    let_checks_pass();
    if (mode == "milestone_review") {
      for (const char* domain : {"a", "b"}) {
        ASSERT_TRUE(reviews(domain)) << domain;
        EXPECT_EQ(post("/resume"),
                  (Json{{"milestone_pending", true},
                        {"triggered_milestone", {{"domain", domain}, {"name", fmt::format("The {}", domain)}}}}));
        EXPECT_EQ(post("/milestone/resume", {{"milestone_domain", domain}}), R"({"success": true})"_j);
      }
    }
    EXPECT_TRUE(reaches("completed"));
    ASSERT_TRUE(run_ends());
    EXPECT_EQ(detail()["milestone_status"]["passed_domains"], R"(["a", "b"])"_j);
  }
}

TEST_F(ProjectRoutes, SaveSettingsUpToTheFirstThatIsRejected) {
  EXPECT_EQ(post(id_ + "/config", {{"parallel_mode", true}, {"execution_mode", "parallel"}, {"max_sessions", -1}}),
            R"({"error": "execution_mode 必须是 'auto' 或 'milestone_review'"})"_j);
  for (const Json& limit : R"([0, -2, 1.5, "3", true])"_j) {
    EXPECT_TRUE(post(id_ + "/config", {{"max_sessions", limit}}).contains("error")) << limit;
  }
  EXPECT_EQ(get(id_ + "/config")["config"], R"({"max_sessions": -1})"_j);
  EXPECT_EQ(get(id_ + "/config")["effective_max_sessions"], 999'999);

  EXPECT_EQ(post(id_ + "/config", {{"max_sessions", nullptr}, {"parallel_mode", true}, {"provider_instance_id", "p"}}),
            R"({"ok": true, "config": {"parallel_mode": true, "provider_instance_id": "p"},
                "effective_max_sessions": 50, "effective_max_retries_per_feature": 10, "execution_mode": "auto",
                "parallel_mode": true, "provider_instance_id": "p", "effective_provider_instance_id": "p"})"_j);
}

TEST_F(ProjectRoutes, CountBugTasksInTheListButNotInTheDetail) {
  store("bug-task-list.json", R"([{"id": 1, "passes": true, "completed_at": "2025-02"}, {"id": "bug-2"}])"_j);
  EXPECT_FALSE(get("")[0].contains("total"));

  store("feature-list.json",
        R"([{"id": 1, "passes": true}, {"id": 2, "passes": true, "completed_at": "2025-01"}, {"id": 3}])"_j);
  store("completed-features.json", R"([{"id": "feat-1"}, {"id": 9}])"_j);
  EXPECT_EQ(get("")[0]["total"], 7);
  EXPECT_EQ(get("")[0]["percent"], 71.4);
  EXPECT_EQ(get(id_)["features"], R"({
      "pending": [{"id": "feat-3"}],
      "pending_bugs": [{"id": "bug-2", "source": "bug"}],
      "completed": [{"id": "bug-1", "passes": true, "completed_at": "2025-02", "source": "bug"},
                    {"id": "feat-2", "passes": true, "completed_at": "2025-01"},
                    {"id": "feat-1", "passes": true}, {"id": "feat-9"}],
      "total": 4, "done": 3, "percent": 75.0})"_j);
}

TEST_F(ProjectRoutes, ServeTheDescriptionAndDismissAPauseReason) {
  EXPECT_EQ(server_.get("/api/projects" + id_ + "/meta").body, "null");
  test::write_file(hidden_ / "project-meta.json", "{");
  EXPECT_THAT(json::text(get(id_ + "/meta"), "detail"), StartsWith("读取元数据失败: "));

  store("dev/pause-reason.json", {{"reason", "why"}});
  EXPECT_EQ(get(id_ + "/dev/snapshot")["pause_reason"]["reason"], "why");
  EXPECT_EQ(server_.del("/api/projects" + id_ + "/pause-reason").json(), OK);
  EXPECT_EQ(get(id_ + "/dev/snapshot")["pause_reason"], nullptr);
}

}  // namespace
}  // namespace quorvin

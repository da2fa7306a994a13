#include <signal.h>

#include <span>

#include "base/text.h"
#include "os/platform.h"
#include "pipeline/agents/project_briefing.h"
#include "pipeline/verification/contracts/contracts.h"
#include "pipeline/verification/stage_gate.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/fake_docker.h"
#include "support/plan.h"
#include "support/real_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;
using test::ModelAnswer;

constexpr std::string_view SESSION = "开始新的编码 session。";
constexpr std::string_view PASS_NEXT = R"(sed -i '0,/"passes": false/s//"passes": true/' .delvare/feature-list.json)";

Path shipped_prompt(std::string_view name) {
  return test::sandbox().installation() / "backend/agents/prompts" / name;
}

/// The status that the run ends in.
std::string await_end(const test::Client& server, const std::string& project_id) {
  std::string status;
  EXPECT_TRUE(test::eventually([&] {
    status = json::text(server.get("/api/projects/" + project_id).json(), "status");
    return text::is_one_of(status, {"completed", "paused", "failed"});
  }));
  return status;
}

class CodingSession : public testing::Test {
 protected:
  CodingSession() {
    model_.select_in(server_);
    server_.post(base_ + "/config", {{"max_retries_per_feature", 1}});
  }

  std::string develop(const Json& features) const {
    test::write_json(list_, features);
    server_.post(base_ + "/start-execution");
    return await_end(server_, project_.id);
  }

  Json latest_test_run() const { return test::read_json(project_.path / ".delvare/testing/test-runs.json")["runs"][0]; }

  const core::Project project_ = test::sandbox().add_project();
  const Path list_ = project_.path / ".delvare/feature-list.json";
  const std::string base_ = "/api/projects/" + project_.id;
  test::FakeCli cli_;
  const test::ScriptedModel model_;
  const test::ServerProcess server_;
};

TEST_F(CodingSession, BriefsTheCliResumesItsConversationAndKeepsOthersChanges) {
  test::write_json(project_.path / ".delvare/project-meta.json", R"({"verification": {
      "build_command": ["go", "build"], "lint_command": [],
      "frontend": {"workdir": "web", "build_command": "npm run build"}}})"_j);
  cli_.when(SESSION, CliTurn().shell(PASS_NEXT).shell("sed -i 's/first/edited/' .delvare/feature-list.json"));

  EXPECT_EQ(develop(R"([{"id": 1, "description": "first", "passes": true},
      {"id": 2, "description": "{two}", "depends_on": [1], "steps": ["a", "b"], "session_id": "earlier", "passes": false}])"_j),
            "completed");

  const test::CliCall call = cli_.calls().at(0);
  EXPECT_EQ(call.option("--resume"), "earlier");
  EXPECT_EQ(call.system_prompt, files::read_text(shipped_prompt("coder.md")));
  for (const char* part : {"- 总 feature 数: 2\n- 已完成: 1\n- 剩余: 1\n",
                           "\n\n\n### Feature #2: {two}\nPriority: 1\n依赖: #1 (已完成)\n验收步骤:\n  - a\n  - b\n",
                           "- **构建验证**：`cd web && npm run build && go build`\n\n**如果"}) {
    EXPECT_THAT(call.prompts.at(0), HasSubstr(part));
  }

  const Json stored = test::read_json(list_);
  EXPECT_EQ(stored[0]["description"], "edited");
  EXPECT_EQ(stored[1]["status"], "completed");
  EXPECT_TRUE(stored[1].contains("completed_at") && !stored[1].contains("session_id"));
  EXPECT_THAT(files::list(project_.path / ".delvare/locks"), IsEmpty());
}

TEST_F(CodingSession, RecordsTheTestCommandsOwnOutputAfterAFixRun) {
  const auto call = [](const char* name, const Json& input) {
    const Json block = {{"type", "tool_use"}, {"name", name}, {"input", input}};
    return Json{{"type", "assistant"}, {"message", {{"content", Json::array({block})}}}};
  };
  cli_.once(SESSION, CliTurn().say("It broke."));
  cli_.once(SESSION, CliTurn()
                         .print(call("Read", {{"file_path", "a.py"}}))
                         .print(call("Bash", {{"command", "pytest -v"}}))
                         .print(R"({"type": "user", "message": {"content": [
                             {"type": "tool_result", "content": "the file's text"},
                             {"type": "tool_result", "content": [{"type": "text", "text": "1 passed"}]}]}})"_j)
                         .tool("Bash", {{"command", "ls"}})
                         .shell(PASS_NEXT));

  EXPECT_EQ(develop(R"([{"id": 7, "category": "test", "description": "smoke", "passes": false}])"_j), "completed");

  const auto calls = cli_.calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_THAT(calls[1].prompts.at(0),
              StartsWith("冒烟测试失败，需要分析错误并修复。\n\n测试描述：smoke\n\n上一次执行的输出：\nIt broke.\n\n"));
  EXPECT_EQ(calls[2].option("--resume"), "session-1");
  EXPECT_EQ(server_.get(base_).json()["total_tokens"], 360);

  const Json run = latest_test_run();
  EXPECT_THAT(json::text(run, "id"), StartsWith("agent_test_feature_7_"));
  EXPECT_EQ(run["framework"], "pytest");
  EXPECT_EQ(run["output"], "1 passed");
  EXPECT_EQ(run["attempt_count"], 2);
  EXPECT_EQ(run["summary"]["passed"], 1);
}

TEST_F(CodingSession, GivesUpOnATestAfterThreeAttempts) {
  EXPECT_EQ(develop(R"([{"id": 1, "category": "e2e", "description": "flow", "passes": false}])"_j), "paused");

  EXPECT_EQ(cli_.calls().size(), 5);
  EXPECT_EQ(test::read_json(list_)[0]["status"], "in_progress");
  EXPECT_EQ(test::read_json(list_)[0]["session_id"], "session-1");
  const Json run = latest_test_run();
  EXPECT_EQ(run["framework"], "playwright");
  EXPECT_EQ(run["attempt_count"], 3);
  EXPECT_EQ(run["tests"],
            R"([{"name": "flow", "status": "failed", "file": "feature-1", "duration": 0.0, "error": "ok"}])"_j);
}

TEST_F(CodingSession, CountsWhatACliThatDiesBeforeItsResultUsedInItsCost) {
  cli_.when(SESSION, CliTurn().say("so far").usage(10'000, 0, 0).exit(1));

  EXPECT_EQ(develop(R"([{"id": 1, "passes": false}])"_j), "paused");

  // Its answer shows 10000 tokens in and 1 out, at $3 and $15 a million.
  const double cost = 10'000 * 3e-6 + 15e-6;
  const auto log = test::read_json_lines(project_.path / ".delvare/agent.log");
  const auto end = std::ranges::find(log, "session_end", [](const Json& entry) { return entry["type"]; });
  ASSERT_NE(end, log.end());
  EXPECT_NEAR(json::number((*end)["data"], "cost_usd"), cost, 1e-12);
  EXPECT_EQ(server_.get("/api/analytics/usage?project_id=" + project_.id).json()["data"]["total_cost"],
            text::round(cost, 4));
}

TEST_F(CodingSession, LeavesAListThatTheCliHasDamagedAsItIs) {
  cli_.when(SESSION, CliTurn().write(".delvare/feature-list.json", "[{"));
  EXPECT_EQ(develop(R"([{"id": 1, "passes": false}])"_j), "failed");
  EXPECT_EQ(files::read_text(list_), "[{");
  EXPECT_THAT(files::list(project_.path / ".delvare/locks"), IsEmpty());
}

TEST_F(CodingSession, FailsWhenTheCliLeavesOtherJsonInPlaceOfTheList) {
  cli_.when(SESSION, CliTurn().write(".delvare/feature-list.json", R"({"passes": true})"));
  EXPECT_EQ(develop(R"([{"id": 1, "passes": false}, {"id": 2, "passes": false}])"_j), "failed");
}

TEST_F(CodingSession, SaysThatAProjectWithoutAPlanHasNothingToStartOn) {
  server_.post(base_ + "/start-execution");
  EXPECT_EQ(await_end(server_, project_.id), "failed");
  // The status is set just before the event.
  std::vector<Json> log;
  ASSERT_TRUE(test::eventually([&] {
    log = test::read_json_lines(project_.path / ".delvare/agent.log");
    return !log.empty();
  }));
  EXPECT_EQ(log.back()["type"], "error");
  EXPECT_EQ(log.back()["data"], "项目还没有开发计划（没有 .delvare/feature-list.json），请先生成功能列表，再开始执行");
  EXPECT_THAT(cli_.calls(), IsEmpty());
}

TEST_F(CodingSession, UsesTheTemplateThatTheRouteHasOverwritten) {
  const Json reply = server_.post(base_ + "/prompts/coder", {{"content", "新的"}}).json();
  EXPECT_EQ(reply["message"], "Prompt coder updated");
  EXPECT_EQ(reply["git_commit"]["created"], false);
  EXPECT_EQ(server_.get(base_ + "/prompts/coder").json(),
            (Json{{"project_id", project_.id}, {"type", "coder"}, {"content", "新的"}}));
  develop(R"([{"id": 1, "passes": false}])"_j);
  EXPECT_EQ(cli_.calls().at(0).system_prompt, "新的");

  fs::remove(shipped_prompt("initializer.md"));
  EXPECT_EQ(server_.get(base_ + "/prompts/initializer").json()["detail"], "Prompt 文件不存在: initializer.md");
  EXPECT_EQ(server_.get(base_ + "/prompts/tester").status, 400);
  EXPECT_EQ(server_.get("/api/projects/none/prompts/tester").json()["detail"], "项目不存在");
}

TEST(ProjectListing, IsBoundedAndLeavesOutWhatIsHiddenOrGenerated) {
  const Path dir = test::sandbox().root() / "listed";
  for (const char* file : {".env", ".delvare/a", "node_modules/x", "src/.hidden", "src/0/deep", "z.md"}) {
    test::write_file(dir / file, "");
  }
  for (char name = 'a'; name < 'm'; ++name) test::write_file(dir / "src" / std::string(1, name), "");
  EXPECT_EQ(pipeline::get_project_structure(dir),
            "项目结构:\n📁 .delvare/\n  📄 a\n📁 src/\n  📁 0/\n"
            "  📄 a\n  📄 b\n  📄 c\n  📄 d\n  📄 e\n  📄 f\n  📄 g\n  📄 h\n📄 z.md");

  for (int i = 0; i < 100; ++i) test::write_file(dir / std::to_string(i), "");
  EXPECT_EQ(text::lines(pipeline::get_project_structure(dir)).size(), 101);
  EXPECT_THAT(pipeline::get_project_structure(dir / "gone"), StartsWith("（无法获取项目结构: "));
}

TEST(InitializerPrompt, GivesAnExampleThatPassesTheGateAndTheContracts) {
  // Each file of the example is a heading with its name, and then a fenced block.
  const Path dir = test::sandbox().add_project().path;
  const auto sections = text::split(files::read_text(shipped_prompt("initializer.md")), "\n#### `");
  for (const std::string& section : std::span(sections).subspan(1)) {
    const std::string block = text::split(section, "```").at(1);
    test::write_file(dir / section.substr(0, section.find('`')), block.substr(block.find('\n') + 1));
  }
  test::sandbox().stand_in("npm", "exit 0");

  EXPECT_THAT(pipeline::StageGate().verify_after_initializer(dir).all_issues(), IsEmpty());
  const auto results = pipeline::ContractRegistry().validate_after_skill(dir, "initializer");
  EXPECT_EQ(results.size(), 2);
  for (const auto& [file, result] : results) EXPECT_EQ(Json(result.violations), Json::array()) << file;
}

/// What the initializer writes: the files besides the description and the list, the description and the list.
struct InitialPlan {
  std::vector<std::pair<std::string, std::string>> files;
  std::string meta;
  std::string features;
};

const InitialPlan SHOP = {
    {{"package.json", "{}"}, {"docker-compose.yml", "services:\n  backend:\n    image: app\n"}},
    R"({"tech_stack": {"backend": {"framework": "none"}}, "directory_structure": {},
        "verification": {"build_command": ["true"]}, "milestones": [{"id": 1, "name": "All", "domain": "all"}]})",
    R"([{"id": 1, "category": "api", "description": "one", "priority": "P0", "depends_on": [], "steps": ["a"],
         "passes": false, "milestone_domain": "all"},
        {"id": 2, "category": "api", "description": "two", "priority": "P1", "depends_on": [1], "steps": ["b"],
         "passes": false, "milestone_domain": "all"}])"};

/// A command-line program, in two milestones.
const InitialPlan NOTEBOOK = {
    {{"requirements.txt", ""}},
    R"({"architecture": "backend-only", "runtime_services": {}, "tech_stack": {"backend": {"framework": "argparse"}},
        "directory_structure": {"frontend_root": "", "backend_root": "."}, "structure": {},
        "verification": {"build_command": ["true"], "lint_command": [], "test_command": []},
        "milestones": [{"id": 1, "name": "骨架", "domain": "basics", "smoke_tests": []},
                       {"id": 2, "name": "查找", "domain": "search", "depends_on": ["basics"], "smoke_tests": []}]})",
    R"([{"id": 1, "category": "functional", "description": "记下一条笔记", "priority": "P1", "depends_on": [],
         "steps": ["a"], "passes": false, "milestone_domain": "basics"},
        {"id": 2, "category": "functional", "description": "查找笔记", "priority": "P1", "depends_on": [1],
         "steps": ["b"], "passes": false, "milestone_domain": "search"}])"};

/// A model that writes the plan, and then implements and commits each of its two features.
ModelAnswer develop_two_features(const Path& dir, const Json& request, const InitialPlan& plan = SHOP) {
  if (!json::is_set(request, "tools")) return ModelAnswer::text(R"({"passed": true, "score": 90})");
  const std::string conversation = json::compact(request["messages"]);
  if (text::contains(conversation, "tool_result")) return ModelAnswer::text("Done.");

  if (text::contains(conversation, SESSION)) {
    const std::string id = text::contains(conversation, "### Feature #1") ? "1" : "2";
    const std::string script = fmt::format(
        "echo done > part{0}.txt && {1} && git add -A && git -c user.name=a -c user.email=a@b commit -m 'feat: {0}'",
        id, PASS_NEXT);
    return ModelAnswer::tool_use("Bash", {{"command", script}});
  }

  const auto file = [&](std::string_view name, std::string_view content) {
    return Json{{"file_path", dir / name}, {"content", content}};
  };
  ModelAnswer answer = ModelAnswer::tool_use("Bash", {{"command", "echo .env >> .gitignore"}});
  for (const auto& [name, content] : plan.files) answer = std::move(answer).and_tool_use("Write", file(name, content));
  return std::move(answer)
      .and_tool_use("Write", file(".delvare/project-meta.json", plan.meta))
      .and_tool_use("Write", file(".delvare/feature-list.json", plan.features));
}

/// The types of the development events so far.
std::vector<std::string> events_of(const Path& dir) {
  std::vector<std::string> types;
  for (const Json& entry : test::read_json_lines(dir / ".delvare/agent.log")) {
    if (entry.contains("type")) types.push_back(json::text(entry, "type"));
  }
  return types;
}

/// Creates the project from its description, and waits for the end of its development.
struct CreatedProject {
  CreatedProject(const char* name, const InitialPlan& plan)
      : dir(test::sandbox().root() / name),
        model([this, &plan](const Json& request) { return develop_two_features(dir, request, plan); }) {
    model.select_in(server);
    const Json created =
        server.post("/api/projects/create", {{"name", name}, {"description", "A notebook"}, {"path", dir}}).json();
    id = json::text(created, "project_id");
    outcome = await_end(server, id);
  }

  Json detail() const { return server.get("/api/projects/" + id).json(); }
  bool asked_for_compose_file() const {
    return std::ranges::any_of(model.bodies(), [](const Json& body) {
      return text::contains(json::compact(body), "docker-compose.yml` 和各服务的 Dockerfile");
    });
  }

  const Path dir;
  const test::ScriptedModel model;
  const test::ServerProcess server;
  std::string id;
  std::string outcome;
};

TEST(RealCliProject, IsDevelopedFromItsCreationToItsAcceptedMilestone) {
  test::use_real_cli();
  test::sandbox().stand_in("docker", R"(echo '{"State": "running"}')");
  const CreatedProject project("shop", SHOP);
  ASSERT_EQ(project.outcome, "completed") << test::sandbox().app_log();

  const Json detail = project.detail();
  EXPECT_EQ(detail["features"]["done"], 2);
  EXPECT_EQ(detail["milestone_status"]["passed_domains"], R"(["all"])"_j);
  EXPECT_EQ(os::run({{"git", "log", "--format=%s"}, project.dir}).output, "feat: 2\nfeat: 1\n");
  EXPECT_THAT(os::run({{"git", "ls-files"}, project.dir}).output, HasSubstr("part1.txt\npart2.txt\n"));
  const Json usage = project.server.get("/api/analytics/usage?project_id=" + project.id).json()["data"];
  EXPECT_GT(json::number(usage, "total_cost"), 0) << usage;
  // Each scripted answer makes 10 tokens of input and 5 of output. All views of the analytics agree with them, and the
  // sessions' own counts with their agent's.
  const std::size_t calls = project.model.bodies().size();
  EXPECT_EQ(usage["total_output_tokens"], 5 * calls);
  EXPECT_EQ(usage["total_tokens"], 15 * calls);
  const Json top = project.server.get("/api/analytics/top-stats?project_id=" + project.id).json()["data"];
  std::map<std::string, std::int64_t> by_agent;
  for (const Json& agent : top["top_agents"]) by_agent[json::text(agent, "name")] = json::integer(agent, "tokens");
  for (const Json& list : {top["top_models"], top["top_agents"],
                           project.server.get("/api/analytics/timeline?project_id=" + project.id).json()["data"],
                           project.server.get("/api/analytics/global").json()["data"]["projects"]}) {
    std::int64_t sum = 0;
    for (const Json& entry : list) sum += json::integer(entry, "tokens") + json::integer(entry, "total_tokens");
    EXPECT_EQ(sum, usage["total_tokens"]) << list;
  }
  EXPECT_EQ(project.server.get("/api/projects/" + project.id + "/dev/snapshot").json()["total_tokens"],
            by_agent["coder"]);
  EXPECT_EQ(detail["total_tokens"], by_agent["coder"] + by_agent["initializer"]);

  const std::set<std::string> coding_tools = {"Bash", "Edit", "Glob", "Grep", "Read", "Write"};
  for (const Json& request : project.model.bodies()) {
    if (text::contains(json::compact(request["messages"]), SESSION)) {
      EXPECT_EQ(test::offered_tools(request), coding_tools);
    }
  }
}

TEST(RealCliProject, FailsAtOnceAndSaysWhyAsRootOnAMachineNotDeclaredThrowAway) {
  if (!os::runs_as_root()) GTEST_SKIP() << "only root is refused";
  test::use_real_cli();
  os::set_env("IS_SANDBOX", std::nullopt);
  const auto began = std::chrono::steady_clock::now();
  const CreatedProject project("notes", NOTEBOOK);
  ASSERT_EQ(project.outcome, "failed");

  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "the retries of a model error would take a minute";
  EXPECT_THAT(project.model.bodies(), IsEmpty());
  EXPECT_THAT(events_of(project.dir), Not(Contains("api_retry")));
  const auto events = test::read_json_lines(project.dir / ".delvare/agent.log");
  EXPECT_TRUE(std::ranges::any_of(events, [](const Json& event) {
    return json::text(event, "type") == "error" && text::contains(json::compact(event), "with IS_SANDBOX=1");
  })) << files::read_text(project.dir / ".delvare/agent.log");
  EXPECT_THAT(test::sandbox().app_log(), HasSubstr("Running as root without IS_SANDBOX=1"));
}

TEST(RealCliProject, WithoutServicesHasEachMilestoneAcceptedAndNothingStarted) {
  test::use_real_cli();
  const test::FakeDocker docker;
  const CreatedProject project("notes", NOTEBOOK);
  ASSERT_EQ(project.outcome, "completed") << test::sandbox().app_log();

  EXPECT_EQ(project.detail()["milestone_status"]["passed_domains"], R"(["basics", "search"])"_j);
  const auto events = events_of(project.dir);
  EXPECT_EQ(std::ranges::count(events, "milestone_validation_success"), 2);
  EXPECT_THAT(events, Not(Contains(StartsWith("service_launch"))));
  EXPECT_FALSE(project.asked_for_compose_file());
  EXPECT_THAT(docker.commands(), Not(Contains(StartsWith("compose"))));
  EXPECT_THAT(os::run({{"git", "ls-files"}, project.dir}).output,
              AllOf(HasSubstr("\npart2.txt"), Not(HasSubstr("\ndocker-compose")), Not(HasSubstr("Dockerfile"))));
}

TEST(RealCliProject, WithServicesStartsThemForItsMilestone) {
  test::use_real_cli();
  const test::FakeDocker docker;
  const Path up = test::sandbox().root() / "up";
  docker.on("up", fmt::format("touch '{}'", up));
  docker.on("ps", fmt::format(R"([ -e '{}' ] && echo '{{"Service": "backend", "State": "running"}}')", up));
  InitialPlan plan = SHOP;
  plan.meta = R"({"runtime_services": {"backend": {"kind": "node"}}, "tech_stack": {"backend": {"framework": "none"}},
                  "directory_structure": {}, "verification": {"build_command": ["true"]},
                  "milestones": [{"id": 1, "name": "All", "domain": "all"}]})";
  const CreatedProject project("shop", plan);
  ASSERT_EQ(project.outcome, "completed") << test::sandbox().app_log();

  EXPECT_EQ(project.detail()["milestone_status"]["passed_domains"], R"(["all"])"_j);
  const auto events = events_of(project.dir);
  const auto launched = std::ranges::find(events, "service_launched");
  EXPECT_NE(launched, events.end());
  EXPECT_NE(std::find(launched, events.end(), "milestone_validation_success"), events.end());
  EXPECT_THAT(docker.commands(), Contains(StartsWith("compose up")));
}

/// The process of the command that the one CLI runs, once it has written its id to `command` in that folder, and the
/// CLI's.
std::pair<int, int> await_command(const Path& dir) {
  const int command = test::await_pid_in(dir / "command");
  const auto lines = text::words(files::read_text(test::sandbox().home() / ".delvare/cli_pids.txt"));
  EXPECT_EQ(lines.size(), 1);
  return {command, static_cast<int>(text::parse_integer(lines.at(0)).value())};
}

/// The frames up to the status that the run ends in.
std::vector<Json> receive_through_end(test::SocketClient& stream) {
  std::vector<Json> frames;
  do {
    std::ranges::move(stream.receive_through("status"), std::back_inserter(frames));
  } while (!text::is_one_of(json::text(frames.back(), "data"), {"completed", "paused", "failed"}));
  return frames;
}

/// Whether the request is the first of an initializer's conversation.
bool begins_initializer(const Json& request) {
  const std::string conversation = json::compact(json::at(request, "messages"));
  return json::is_set(request, "tools") && text::contains(conversation, test::INITIALIZER_SESSION) &&
         !text::contains(conversation, "tool_result");
}

// The pause ends the initializer's CLI with the command that it runs, and has nothing that it left judged: the resume
// runs the initializer again where it had not written the plan yet, and checks the plan before any session where it
// had.
TEST(RealCliProject, IsPausedInItsInitializerWithNothingCheckedAndDevelopedOnceResumed) {
  test::use_real_cli();
  for (const bool planned : {false, true}) {
    SCOPED_TRACE(planned ? "paused after the plan was written" : "paused before the plan was written");
    const std::string name = planned ? "planned" : "unplanned";
    const Path dir = test::sandbox().root() / name;
    const test::ScriptedModel model([&](const Json& request) {
      ModelAnswer answer = develop_two_features(dir, request, NOTEBOOK);
      if (fs::exists(dir / "command") || !begins_initializer(request)) return answer;
      const Json lasting = {{"command", "echo $$ >command; exec sleep 111"}};
      return planned ? std::move(answer).and_tool_use("Bash", lasting) : ModelAnswer::tool_use("Bash", lasting);
    });
    const test::ServerProcess server;
    model.select_in(server);
    const std::string id = json::text(
        server.post("/api/projects/create", {{"name", name}, {"description", "A notebook"}, {"path", dir}}).json(),
        "project_id");
    auto stream = server.connect("/ws/" + id);
    const auto [command, cli] = await_command(dir);

    server.post(fmt::format("/api/projects/{}/pause", id));

    const std::vector<Json> frames = receive_through_end(stream);
    EXPECT_EQ(frames.back()["data"], "paused");
    EXPECT_THAT(test::types_of(frames), Not(Contains(StartsWith("validation"))));
    const std::vector<std::string> paused = events_of(dir);
    EXPECT_THAT(paused, Not(Contains(StartsWith("validation"))));
    EXPECT_TRUE(test::ends(command));
    EXPECT_TRUE(test::ends(cli));
    ASSERT_TRUE(test::development_ends(server, id));
    EXPECT_EQ(server.get("/api/projects/" + id).json()["status"], "paused");

    server.post(fmt::format("/api/projects/{}/resume", id));

    ASSERT_EQ(await_end(server, id), "completed") << test::sandbox().app_log();
    EXPECT_EQ(server.get("/api/projects/" + id).json()["features"]["done"], 2);
    const std::vector<std::string> events = events_of(dir);
    const auto resumed = events.begin() + std::ssize(paused);
    EXPECT_THAT(std::vector(resumed, std::find(resumed, events.end(), "session_start")), Contains("init_complete"));
    EXPECT_EQ(std::ranges::count_if(model.bodies(), begins_initializer), planned ? 1 : 2);
  }
}

// A resume that comes once the pause has ended the initializer's CLI, while its run is still ending, is not lost: the
// initializer runs anew, in that run or in the next, and the project is developed.
TEST(RealCliProject, IsDevelopedWhenResumedAsThePauseEndsItsInitializer) {
  test::use_real_cli();
  const Path dir = test::sandbox().root() / "notes";
  const test::ScriptedModel model([&](const Json& request) {
    if (fs::exists(dir / "command") || !begins_initializer(request))
      return develop_two_features(dir, request, NOTEBOOK);
    return ModelAnswer::tool_use("Bash", {{"command", "echo $$ >command; exec sleep 111"}});
  });
  const test::ServerProcess server;
  model.select_in(server);
  const std::string id = json::text(
      server.post("/api/projects/create", {{"name", "notes"}, {"description", "A notebook"}, {"path", dir}}).json(),
      "project_id");
  const auto [command, cli] = await_command(dir);

  server.post(fmt::format("/api/projects/{}/pause", id));
  // Once the server has let go of the CLI, it has nothing to resume in.
  ASSERT_TRUE(test::eventually([&] {
    return !text::contains(files::read_text(test::sandbox().home() / ".delvare/cli_pids.txt"), std::to_string(cli));
  }));
  EXPECT_EQ(server.post(fmt::format("/api/projects/{}/resume", id)).json(), R"({"ok": true})"_j);

  ASSERT_TRUE(test::eventually([&] { return server.get("/api/projects/" + id).json()["status"] == "completed"; }))
      << test::sandbox().app_log();
  EXPECT_TRUE(test::ends(command));
  EXPECT_EQ(server.get("/api/projects/" + id).json()["features"]["done"], 2);
  EXPECT_EQ(std::ranges::count_if(model.bodies(), begins_initializer), 2);
}

// The initializer's CLI that the pause ends prints no result, which would have told what its answer cost.
TEST(RealCliProject, CountsWhatItsInitializerUsedBeforeAPauseOnceInItsCost) {
  test::use_real_cli();
  const Path dir = test::sandbox().root() / "notes";
  const test::ScriptedModel model([&](const Json& request) {
    ModelAnswer answer = fs::exists(dir / "command") || !begins_initializer(request)
                             ? develop_two_features(dir, request, NOTEBOOK)
                             : ModelAnswer::tool_use("Bash", {{"command", "echo $$ >command; exec sleep 111"}});
    answer.usage = {{"input_tokens", 1000}, {"output_tokens", 200}};
    return answer;
  });
  const test::ServerProcess server;
  model.select_in(server);
  const std::string id = json::text(
      server.post("/api/projects/create", {{"name", "notes"}, {"description", "A notebook"}, {"path", dir}}).json(),
      "project_id");
  const auto usage = [&] { return server.get("/api/analytics/usage?project_id=" + id).json()["data"]; };
  await_command(dir);
  // A pause that comes before the answer has been read ends the CLI without it.
  ASSERT_TRUE(test::eventually([&] { return usage()["total_output_tokens"] == 200; }));

  server.post(fmt::format("/api/projects/{}/pause", id));
  ASSERT_TRUE(development_ends(server, id));

  // Each answer costs $0.006, at $3 and $15 a million tokens in and out.
  EXPECT_EQ(usage()["total_cost"], 0.006);
  server.post(fmt::format("/api/projects/{}/resume", id));
  ASSERT_EQ(await_end(server, id), "completed") << test::sandbox().app_log();
  // The server's own calls to the model, those of the milestones' evaluation, have no tools and no cost.
  const auto cli_calls =
      std::ranges::count_if(model.bodies(), [](const Json& body) { return json::is_set(body, "tools"); });
  EXPECT_NEAR(json::number(usage(), "total_cost"), 0.006 * static_cast<double>(cli_calls), 1e-9);
}

/// A coding session of the real CLI whose Bash command lasts: the first of the project runs `first`, every later one
/// `later`.
struct RealCliSession : testing::Test {
  RealCliSession() {
    test::use_real_cli();
    test::Plan(1).write_to(project.path);
  }

  test::ScriptedModel::Script script(std::string first, std::string later) const {
    return [this, first = std::move(first), later = std::move(later)](const Json& request) {
      if (!json::is_set(request, "tools") ||
          text::contains(json::compact(json::at(request, "messages")), "tool_result")) {
        return ModelAnswer::text("Done.");
      }
      const bool is_first = !fs::exists(project.path / "command");
      return ModelAnswer::tool_use("Bash", {{"command", is_first ? first : later}});
    };
  }

  const core::Project project = test::sandbox().add_project();
  const std::string resume = fmt::format("/api/projects/{}/resume", project.id);
};

TEST_F(RealCliSession, AServerStartedAfterOneWasKilledEndsWhatThatLeftRunningAndTheRunGoesOn) {
  const test::ScriptedModel model(script("echo $$ >command; exec sleep 111", std::string(PASS_NEXT)));
  std::pair<int, int> left;
  {
    test::ServerProcess killed;
    model.select_in(killed);
    killed.post(resume);
    left = await_command(project.path);
    killed.kill_alone();
  }
  const auto [command, cli] = left;
  ASSERT_TRUE(os::is_process_running(command) && os::is_process_running(cli));

  const test::ServerProcess server;
  EXPECT_TRUE(test::ends(command));
  EXPECT_TRUE(test::ends(cli));
  const auto lines = text::lines(test::sandbox().app_log());
  const auto told = std::ranges::find_if(lines, [](const std::string& line) { return text::contains(line, "遗留的"); });
  ASSERT_NE(told, lines.end());
  EXPECT_THAT(*told, AllOf(HasSubstr(fmt::format("{} (sleep)", command)), HasSubstr(fmt::format("{} (", cli))));

  server.post(resume);
  EXPECT_EQ(await_end(server, project.id), "completed");
}

TEST_F(RealCliSession, ACliThatIsKilledTakesItsCommandAlongAndIsToldOf) {
  const test::ScriptedModel model(script("echo $$ >command; exec sleep 111", "true"));
  const test::ServerProcess server;
  model.select_in(server);
  server.post(fmt::format("/api/projects/{}/config", project.id), {{"max_retries_per_feature", 1}});
  server.post(resume);
  const auto [command, cli] = await_command(project.path);

  ::kill(cli, SIGKILL);

  EXPECT_TRUE(test::ends(command));
  EXPECT_EQ(await_end(server, project.id), "paused");
  const std::string told = "CLI 进程意外退出（退出状态 -9）";
  const auto log = test::read_json_lines(project.path / ".delvare/agent.log");
  EXPECT_TRUE(std::ranges::any_of(log, [&](const Json& entry) {
    return entry["type"] == "error" && text::contains(json::text(entry["data"], "message"), told);
  }));
  // The pause is the retries' own, with the CLI's end beside it.
  const Json snapshot = server.get(fmt::format("/api/projects/{}/dev/snapshot", project.id)).json();
  EXPECT_EQ(snapshot["pause_reason"]["reason"], "Feature #1 连续 1 次执行异常（CLI 未能启动，tokens=0），项目已暂停");
  EXPECT_EQ(snapshot["pause_reason"]["detail"], R"({"type": "retry_exhausted", "feature_id": 1, "retries": 1,
                                                   "max_retries": 1, "summary": "", "exit_code": -9, "stderr": ""})"_j);
  const Json tasks = server.get("/api/system/processes").json()["tasks"];
  EXPECT_TRUE(std::ranges::any_of(tasks, [&](const Json& task) {
    return task["task_type"] == "dev" && text::contains(json::text(task, "last_error"), told);
  })) << tasks;
}

// The CLI tells of a command some seconds after it has started it: that is where a pause that came before meets the
// turn, and its interrupt stops the command. The session holds in its CLI, and goes on there once resumed.
TEST_F(RealCliSession, APauseStopsTheCommandThatItMeetsAndTheSessionGoesOnInItsCliOnceResumed) {
  const std::string go_on = "请继续之前被中断的工作";
  const auto asks_to_go_on = [&](const Json& request) {
    return text::contains(json::compact(json::at(request, "messages").back()), go_on);
  };
  const test::ScriptedModel model([&](const Json& request) {
    if (asks_to_go_on(request)) return ModelAnswer::tool_use("Bash", {{"command", std::string(PASS_NEXT)}});
    if (!json::is_set(request, "tools") || text::contains(json::compact(request["messages"]), "tool_result")) {
      return ModelAnswer::text("Done.");
    }
    return ModelAnswer::tool_use("Bash", {{"command", "echo $$ >command; exec sleep 111"}});
  });
  const test::ServerProcess server;
  model.select_in(server);
  const std::string project_route = "/api/projects/" + project.id;
  server.post(resume);
  const auto [command, cli] = await_command(project.path);

  server.post(project_route + "/pause");

  EXPECT_EQ(server.get(project_route).json()["status"], "paused");
  EXPECT_TRUE(test::ends(command)) << "it would have run for 111 s";
  EXPECT_TRUE(os::is_process_running(cli));
  EXPECT_EQ(server.get(project_route).json()["status"], "paused");

  EXPECT_EQ(server.post(resume).json(), R"({"ok": true})"_j);
  ASSERT_EQ(await_end(server, project.id), "completed") << test::sandbox().app_log();
  EXPECT_EQ(std::ranges::count_if(model.bodies(), asks_to_go_on), 1);
}

TEST_F(RealCliSession, AProjectChatLeavesNothingRunningInTheBackground) {
  const test::ScriptedModel model(script("setsid sleep 222 >/dev/null 2>&1 & echo $! >command", "true"));
  const test::ServerProcess server;
  model.select_in(server);

  const Json reply = server.post(fmt::format("/api/projects/{}/chat", project.id), {{"message", "Start it"}}).json();

  EXPECT_EQ(json::text(reply, "response"), "Done.") << reply;
  EXPECT_TRUE(test::ends(test::await_pid_in(project.path / "command")));
}

// A session's CLI that has done its work ends by itself, and the CLI keeps what that process cost with the
// conversation: the next session resumes the conversation of a feature that is still open, and begins its figure with
// that.
TEST_F(RealCliSession, CountsWhatEachSessionCostOnceWhereTheNextResumesItsConversation) {
  const test::ScriptedModel model([&](const Json& request) {
    const bool answers_a_tool = text::contains(json::compact(json::at(request, "messages").back()), "tool_result");
    const std::string command = fs::exists(project.path / "first") ? std::string(PASS_NEXT) : "touch first";
    ModelAnswer answer = !json::is_set(request, "tools") || answers_a_tool
                             ? ModelAnswer::text("Done.")
                             : ModelAnswer::tool_use("Bash", {{"command", command}});
    answer.usage = {{"input_tokens", 1000}, {"output_tokens", 200}};
    return answer;
  });
  const test::ServerProcess server;
  model.select_in(server);
  server.post(resume);
  ASSERT_EQ(await_end(server, project.id), "completed") << test::sandbox().app_log();

  // Each session has two answers, of $0.006 each at $3 and $15 a million tokens in and out.
  std::vector<double> costs;
  for (const Json& entry : test::read_json_lines(project.path / ".delvare/agent.log")) {
    if (entry["type"] == "session_end") costs.push_back(json::number(entry["data"], "cost_usd"));
  }
  EXPECT_THAT(costs, ElementsAre(testing::DoubleNear(0.012, 1e-9), testing::DoubleNear(0.012, 1e-9)));
  const Json usage = server.get("/api/analytics/usage?project_id=" + project.id).json()["data"];
  EXPECT_NEAR(json::number(usage, "total_cost"), 0.024, 1e-9);
  EXPECT_EQ(std::ranges::count_if(model.bodies(), [](const Json& body) { return json::is_set(body, "tools"); }), 4);
}

}  // namespace
}  // namespace quorvin

#include <future>
#include <numeric>

#include "base/text.h"
#include "pipeline/stores/bug_reports.h"
#include "support/agent_world.h"
#include "support/plan.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;

std::vector<int> ids_up_to(int last) {
  std::vector<int> ids(static_cast<std::size_t>(last));
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

/// The project's details once its run has ended.
Json await_end(const test::Client& server, const std::string& project_id) {
  Json project;
  EXPECT_TRUE(test::eventually([&] {
    project = server.get("/api/projects/" + project_id).json();
    return project["status"] == "completed" || project["status"] == "paused" || project["status"] == "failed";
  }));
  return project;
}

TEST(Development, ThreeParallelAgentsFinishThirtyFeaturesEachExactlyOnce) {
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, test::complete_feature(3));
  cli.when(test::INITIALIZER_SESSION, test::Plan(30).as_turn());
  const test::ScriptedModel model;
  const test::ServerProcess server;
  model.select_in(server);

  const Json created = server.post("/api/projects/create-parallel", {{"name", "shop"}, {"description", "d"}}).json();
  const std::string id = json::text(created, "project_id");
  ASSERT_EQ(await_end(server, id)["status"], "completed");
  EXPECT_THAT(test::completed_features(), testing::UnorderedElementsAreArray(ids_up_to(30)));

  std::map<std::string, int> features_by_agent;
  std::vector<int> announced;
  auto stream = server.connect("/ws/" + id);
  for (int pass = 0; pass < 10; ++pass) {
    const std::vector<Json> frames = stream.receive_through("session_end");
    for (const Json& frame : frames) {
      if (frame["type"] == "feature_locked") ++features_by_agent[json::text(frame, "agent_id")];
    }
    const Json& end = frames.back()["data"];
    EXPECT_EQ(end["session"], pass + 2);
    EXPECT_EQ(end["tokens_used"], 360);
    EXPECT_EQ(end["parallel"], true);
    for (const Json& feature : end["features_completed"]) announced.push_back(feature.get<int>());
  }
  EXPECT_THAT(announced, testing::UnorderedElementsAreArray(ids_up_to(30)));
  EXPECT_EQ(Json(features_by_agent), R"({"agent_0": 10, "agent_1": 10, "agent_2": 10})"_j);
}

/// A plan of three milestones, "a", "b" and "c", of one feature each, which need nothing to be accepted. The next
/// `count` initializers write it once the gate opens, so that a project's review can be set before its run codes.
void plan_three_milestones(test::FakeCli& cli, std::string_view gate, std::size_t count = 1) {
  test::Plan plan(3);
  for (const std::string domain : {"a", "b", "c"}) {
    plan.add_milestone(domain, {static_cast<int>(domain[0] - 'a' + 1)})["smoke_tests"] = Json::array();
  }
  plan.meta["runtime_services"] = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    cli.once(test::INITIALIZER_SESSION, CliTurn().silent_until(gate).then(plan.as_turn()));
  }
}

/// Creates a project that parallel agents develop, or one agent with `creation` "create", with a review of each
/// milestone; gives its id.
std::string create_reviewed_project(const test::Client& server, std::string_view name,
                                    std::string_view creation = "create-parallel") {
  const Json created =
      server.post(fmt::format("/api/projects/{}", creation), {{"name", name}, {"description", "d"}}).json();
  const std::string id = json::text(created, "project_id");
  server.post(fmt::format("/api/projects/{}/config", id), {{"execution_mode", "milestone_review"}});
  return id;
}

/// Agrees to each review as soon as it holds the run, as a user who follows the project's socket would, after
/// `during_review` where it is given; until the run ends. The domains in the order of their reviews.
std::string agree_to_each_review(const test::Client& server, const std::string& project_id, test::SocketClient& stream,
                                 const std::function<void(const std::string& domain)>& during_review = {}) {
  std::string reviewed;
  for (;;) {
    const Json frame = stream.receive();
    if (frame["type"] == "status" && (frame["data"] == "completed" || frame["data"] == "failed")) return reviewed;
    if (frame["type"] != "milestone_checkpoint") continue;
    EXPECT_EQ(stream.receive_through("status").back()["data"], "paused");
    const std::string domain = json::text(frame["data"], "milestone_domain");
    reviewed += domain;
    if (during_review) during_review(domain);
    server.post(fmt::format("/api/projects/{}/milestone/resume", project_id), {{"milestone_domain", domain}});
  }
}

/// Every feature is completed as the pipeline completes one, and every milestone accepted.
void expect_all_completed_and_accepted(const test::Client& server, const std::string& project_id,
                                       std::string_view domains = "abc") {
  const Json project = server.get("/api/projects/" + project_id).json();
  EXPECT_EQ(project["status"], "completed");
  std::vector<std::string> passed = json::texts(project["milestone_status"]["passed_domains"]);
  std::ranges::sort(passed);
  EXPECT_EQ(text::join(passed, ""), domains);
  const Path dir = to_path(json::text(project, "path"));
  for (const Json& feature : test::read_json(dir / ".delvare/feature-list.json")) {
    EXPECT_TRUE(feature["status"] == "completed" && feature.contains("completed_at") && !feature.contains("session_id"))
        << feature;
  }
}

const test::ScriptedModel::Script PASSING_EVALUATION = [](const Json&) {
  return test::ModelAnswer::text(R"({"passed": true, "score": 90})");
};

// The features of "b" and of "c" end while the milestone before each is reviewed, too late for their sessions to count
// them: both are still completed, and their milestones reviewed, in their turn.
TEST(Development, ReviewsEveryMilestoneThatParallelAgentsFinishEvenDuringAnotherReview) {
  test::FakeCli cli;
  plan_three_milestones(cli, "configured");
  for (const std::string domain : {"a", "b", "c"}) {
    cli.once(fmt::format("正在处理 Feature #{}", domain[0] - 'a' + 1),
             CliTurn().silent_until(domain).then(test::complete_feature()));
  }
  const test::ScriptedModel model(PASSING_EVALUATION);
  const test::ServerProcess server;
  model.select_in(server);

  const std::string id = create_reviewed_project(server, "shop");
  cli.open("configured");

  // No pause may come before every session holds at its gate, for it would interrupt the CLIs that are starting.
  ASSERT_TRUE(test::eventually([&] { return cli.reached("a") && cli.reached("b") && cli.reached("c"); }));
  cli.open("a");

  auto stream = server.connect("/ws/" + id);
  const std::string reviewed = agree_to_each_review(server, id, stream, [&](const std::string& domain) {
    if (domain == "c") return;
    cli.open(domain == "a" ? "b" : "c");
    stream.receive_through("feature_unlocked");
  });
  EXPECT_EQ(reviewed, "abc");
  expect_all_completed_and_accepted(server, id);
}

// A CLI finishes each feature after about a second, and the agents' turns end together, about when the first review
// holds the run, the more so with several runs on the machine. Each run still ends with all its work completed and
// accepted, though each CLI edits the list while the server writes the completions of the others.
TEST(Development, ParallelAgentsUnderReviewCompleteEveryFeatureAloneAndSeveralAtOnce) {
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, CliTurn().shell("sleep 1").then(test::complete_feature()));
  const test::ScriptedModel model(PASSING_EVALUATION);
  const test::ServerProcess server;
  model.select_in(server);

  for (const std::size_t runs : {1U, 4U}) {
    SCOPED_TRACE(fmt::format("{} at once", runs));
    const std::string configured = fmt::format("configured-{}", runs);
    plan_three_milestones(cli, configured, runs);
    std::vector<std::string> ids;
    std::vector<test::SocketClient> streams;
    for (std::size_t run = 0; run < runs; ++run) {
      ids.push_back(create_reviewed_project(server, fmt::format("shop-{}-{}", runs, run)));
      streams.push_back(server.connect("/ws/" + ids.back()));
    }
    cli.open(configured);

    std::vector<std::future<std::string>> reviews;
    for (std::size_t run = 0; run < runs; ++run) {
      reviews.push_back(
          std::async(std::launch::async, [&, run] { return agree_to_each_review(server, ids[run], streams[run]); }));
    }
    for (std::size_t run = 0; run < runs; ++run) {
      SCOPED_TRACE(fmt::format("run {}", run));
      std::string reviewed = reviews[run].get();
      std::ranges::sort(reviewed);
      EXPECT_EQ(reviewed, "abc");
      expect_all_completed_and_accepted(server, ids[run]);
    }
  }
}

/// A report that is being fixed by feature 1 of the project; gives its id.
std::string report_fixed_by_feature_1(const Path& project_dir) {
  const std::string report = pipeline::create_bug_report(project_dir, {.title = "broken"}).id();
  pipeline::update_bug_report(project_dir, report, {{"status", "fixing"}, {"feature_id", "1"}});
  return report;
}

/// How the project's development told of what it completed: the ids that `features_completed` named, and those that
/// `session_end` did, each time, as the agent.log has them.
struct Told {
  explicit Told(const Path& project_dir) {
    for (const Json& entry : test::read_json_lines(project_dir / ".delvare/agent.log")) {
      const auto into = [&](std::vector<int>& ids, const Json& listed) {
        for (const Json& id : listed) ids.push_back(id.get<int>());
      };
      if (entry["type"] == "features_completed") into(completed, entry["data"]["features"]);
      if (entry["type"] == "session_end") into(sessions_ended, entry["data"]["features_completed"]);
    }
  }

  std::vector<int> completed;
  std::vector<int> sessions_ended;
};

/// The status of the report, as the server has it.
std::string status_of_report(const test::Client& server, const std::string& project_id, const std::string& report) {
  return json::text(server.get(fmt::format("/api/bugs/{}/bugs/{}", project_id, report)).json()["report"], "status");
}

// The check after feature 1 runs until the test makes the file `checked`, and the stop or the restart comes while it
// runs. Feature 1 is completed in the list by then: it is told, its report fixed and its session ended all the same,
// and the run after it goes on with feature 2.
TEST(Development, AStopOrRestartDuringTheCheckOfAFeatureLeavesItToldItsReportFixedAndItsSessionEnded) {
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, test::complete_feature());
  const test::ScriptedModel model;
  const test::ServerProcess server;
  model.select_in(server);
  for (const bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "restarted" : "stopped, then resumed");
    const core::Project project = test::sandbox().add_project();
    test::Plan plan(2);
    plan.meta["verification"]["test_command"] = {"sh", "-c",
                                                 "touch checking; until [ -e checked ]; do sleep 0.02; done"};
    plan.write_to(project.path);
    const std::string report = report_fixed_by_feature_1(project.path);
    const std::string base = "/api/projects/" + project.id;

    server.post(base + "/resume");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(project.path / "checking"); }));
    if (restarts) {
      ASSERT_EQ(server.post(base + "/restart").json(), R"({"ok": true})"_j);
    } else {
      server.post(base + "/stop");
      ASSERT_TRUE(test::development_ends(server, project.id));
      EXPECT_EQ(server.get(base).json()["status"], "stopped");
      EXPECT_EQ(Told(project.path).completed, std::vector{1});
      EXPECT_EQ(Told(project.path).sessions_ended, std::vector{1});
      EXPECT_EQ(status_of_report(server, project.id, report), "fixed");
      test::write_file(project.path / "checked", "");
      server.post(base + "/resume");
    }
    EXPECT_EQ(await_end(server, project.id)["status"], "completed");
    EXPECT_EQ(Told(project.path).completed, (std::vector{1, 2}));
    EXPECT_EQ(Told(project.path).sessions_ended, (std::vector{1, 2}));
    EXPECT_EQ(status_of_report(server, project.id, report), "fixed");
  }
}

// Feature 1 ends its session at once, and has its milestone reviewed; feature 2's session holds until the stop, which
// comes during that review. Development started again reviews milestone "a" anew, and goes on.
TEST(Development, AStopDuringAParallelReviewLeavesTheReviewedFeatureToldAndItsSessionEnded) {
  test::FakeCli cli;
  test::Plan plan(2);
  plan.add_milestone("a", {1})["smoke_tests"] = Json::array();
  plan.add_milestone("b", {2})["smoke_tests"] = Json::array();
  plan.meta["runtime_services"] = Json::array();
  cli.once(test::INITIALIZER_SESSION, CliTurn().silent_until("configured").then(plan.as_turn()));
  cli.once("正在处理 Feature #2", CliTurn().silent_until("never"));
  cli.when(test::CODING_SESSION, test::complete_feature());
  const test::ScriptedModel model(PASSING_EVALUATION);
  const test::ServerProcess server;
  model.select_in(server);

  const std::string id = create_reviewed_project(server, "shop");
  const Path dir = to_path(json::text(server.get("/api/projects/" + id).json(), "path"));
  const std::string report = report_fixed_by_feature_1(dir);
  auto stream = server.connect("/ws/" + id);
  cli.open("configured");
  EXPECT_EQ(stream.receive_through("milestone_checkpoint").back()["data"]["milestone_domain"], "a");
  EXPECT_EQ(stream.receive_through("status").back()["data"], "paused");

  server.post(fmt::format("/api/projects/{}/stop", id));
  ASSERT_TRUE(test::development_ends(server, id));
  EXPECT_EQ(Told(dir).completed, std::vector{1});
  EXPECT_EQ(Told(dir).sessions_ended, std::vector{1});
  EXPECT_EQ(status_of_report(server, id, report), "fixed");
  EXPECT_EQ(server.get("/api/projects/" + id).json()["milestone_status"]["passed_domains"], Json::array());

  server.post(fmt::format("/api/projects/{}/start-execution", id));
  EXPECT_EQ(agree_to_each_review(server, id, stream), "ab");
  expect_all_completed_and_accepted(server, id, "ab");
  EXPECT_EQ(Told(dir).completed, (std::vector{1, 2}));
}

/// Whether the project's CLI that was given that prompt has been told to break off its turn.
bool is_interrupted(const test::FakeCli& cli, const Path& project_dir, std::string_view prompt) {
  return std::ranges::any_of(cli.calls(), [&](const test::CliCall& call) {
    return call.cwd == project_dir &&
           std::ranges::any_of(call.prompts, [&](const std::string& given) { return text::contains(given, prompt); }) &&
           std::ranges::any_of(call.input, [](const Json& line) {
             return json::at(line, {"request", "subtype"}) == "interrupt";
           });
  });
}

// At the review of "a", a resume or a start changes nothing: the run stays paused until the user confirms "a", and
// feature 2's agent goes on only then, in parallel mode in the CLI that the review holds, in serial mode in the next
// session. Wherever that agent goes on, it notes the milestones' status beside the project's folder.
TEST(Development, AResumeOrAStartDuringAReviewLeavesTheRunPausedUntilTheUserConfirms) {
  constexpr const char* NOTE_MILESTONES = R"(cp .delvare/milestone-status.json "$(pwd).went-on")";
  test::FakeCli cli;
  cli.when("请继续之前被中断的工作", CliTurn().shell(NOTE_MILESTONES));
  cli.when(test::CODING_SESSION, test::complete_feature());
  const test::ScriptedModel model(PASSING_EVALUATION);
  const test::ServerProcess server;
  model.select_in(server);

  const Json pending = R"({"milestone_pending": true, "triggered_milestone": {"domain": "a", "name": "The a"}})"_j;
  const Json started = R"({"success": true, "message": "任务执行已启动"})"_j;
  const struct {
    std::string_view creation, route;
    const Json& reply;
  } cases[] = {
      {"create-parallel", "resume", pending},
      {"create-parallel", "start-execution", started},
      {"create", "resume", pending},
      {"create", "start-execution", started},
  };
  for (std::size_t number = 0; number < std::size(cases); ++number) {
    const auto& [creation, route, reply] = cases[number];
    SCOPED_TRACE(fmt::format("{}, {}", creation, route));
    const bool parallel = creation == "create-parallel";
    const auto gate = [&](std::string_view name) { return fmt::format("{}-{}", name, number); };
    test::Plan plan(2);
    plan.add_milestone("a", {1})["smoke_tests"] = Json::array();
    plan.add_milestone("b", {2})["smoke_tests"] = Json::array();
    plan.meta["runtime_services"] = Json::array();
    cli.once(test::INITIALIZER_SESSION, CliTurn().silent_until(gate("configured")).then(plan.as_turn()));
    cli.once("正在处理 Feature #1", CliTurn().silent_until(gate("1")).then(test::complete_feature()));
    cli.once("正在处理 Feature #2", parallel ? CliTurn().busy_until(gate("2")).then(test::complete_feature())
                                             : CliTurn().shell(NOTE_MILESTONES).then(test::complete_feature()));

    const std::string id = create_reviewed_project(server, fmt::format("shop-{}", number), creation);
    const std::string project = "/api/projects/" + id;
    const Path dir = to_path(json::text(server.get(project).json(), "path"));
    const auto statuses = [&] {
      return std::ranges::count_if(test::read_json_lines(dir / ".delvare/agent.log"),
                                   [](const Json& entry) { return entry["type"] == "status"; });
    };
    auto stream = server.connect("/ws/" + id);
    cli.open(gate("configured"));
    // Feature 1 ends once feature 2's agent is at work, so that the review holds that agent in its CLI.
    ASSERT_TRUE(test::eventually([&] { return cli.reached(gate("1")) && (!parallel || cli.reached(gate("2"))); }));
    cli.open(gate("1"));
    EXPECT_EQ(stream.receive_through("milestone_checkpoint").back()["data"]["milestone_domain"], "a");
    EXPECT_EQ(stream.receive_through("status").back()["data"], "paused");
    if (parallel) {
      ASSERT_TRUE(test::eventually([&] { return is_interrupted(cli, dir, "正在处理 Feature #2"); }));
    }

    const auto told = statuses();
    EXPECT_EQ(server.post(fmt::format("{}/{}", project, route)).json(), reply);
    EXPECT_EQ(server.get(project).json()["status"], "paused");
    EXPECT_EQ(statuses(), told);
    EXPECT_FALSE(files::exists(to_path(to_utf8(dir) + ".went-on")));

    server.post(project + "/milestone/resume", {{"milestone_domain", "a"}});
    EXPECT_EQ(agree_to_each_review(server, id, stream), "b");
    expect_all_completed_and_accepted(server, id, "ab");
    EXPECT_EQ(test::read_json(to_path(to_utf8(dir) + ".went-on"))["passed_domains"], R"(["a"])"_j);
  }
}

TEST(Development, GoesOnAfterTheServerWasKilledInMidRun) {
  const core::Project project = test::sandbox().add_project();
  const std::string resume = fmt::format("/api/projects/{}/resume", project.id);
  test::Plan(5).write_to(project.path);
  test::FakeCli cli;
  cli.once("正在处理 Feature #3", CliTurn().busy_until("never"));
  cli.when(test::CODING_SESSION, test::complete_feature());
  {
    test::ServerProcess doomed;
    doomed.post(resume);
    ASSERT_TRUE(test::eventually([&] { return cli.reached("never"); }));
    doomed.kill();
  }
  ASSERT_THAT(files::list(project.path / ".delvare/locks"), testing::SizeIs(1));

  const test::ServerProcess server;
  server.post(resume);
  EXPECT_EQ(await_end(server, project.id)["status"], "completed");
  EXPECT_EQ(test::completed_features(), ids_up_to(5));
  for (const Json& feature : test::read_json(project.path / ".delvare/feature-list.json")) {
    EXPECT_EQ(feature["status"], "completed") << feature;
  }
}

TEST(Development, AServerThatEndsInMidRunTakesAlongWhatItsCliLeftRunning) {
  test::FakeCli cli;
  // The file appears once the subshell has ended, and the orphan has no parent in any tree.
  cli.when(test::CODING_SESSION,
           CliTurn().shell("(setsid sleep 600 >/dev/null 2>&1 & echo $! >orphan.part); mv orphan.part orphan").hang());
  const std::vector<std::pair<std::string, std::function<void(test::ServerProcess&)>>> ends = {
      {"killed with its tree", [](test::ServerProcess& server) { server.kill(); }},
      {"stopped in good order", [](test::ServerProcess& server) { EXPECT_EQ(server.stop(), 0); }},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    const core::Project project = test::sandbox().add_project();
    test::Plan(1).write_to(project.path);
    test::ServerProcess server;
    server.post(fmt::format("/api/projects/{}/resume", project.id));
    const int orphan = test::await_pid_in(project.path / "orphan");

    end(server);

    EXPECT_TRUE(test::ends(orphan));
  }
}

}  // namespace
}  // namespace quorvin

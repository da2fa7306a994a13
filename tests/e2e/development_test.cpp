#include <numeric>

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

// The features of "b" and of "c" end while the milestone before each is reviewed, too late for their sessions to count
// them: both milestones are still reviewed, in their turn.
TEST(Development, ReviewsEveryMilestoneThatParallelAgentsFinishEvenDuringAnotherReview) {
  test::Plan plan(3);
  for (const std::string domain : {"a", "b", "c"}) {
    plan.add_milestone(domain, {static_cast<int>(domain[0] - 'a' + 1)})["smoke_tests"] = Json::array();
  }
  plan.meta["runtime_services"] = Json::array();
  test::FakeCli cli;
  cli.when(test::INITIALIZER_SESSION, CliTurn().silent_until("configured").then(plan.as_turn()));
  for (const std::string domain : {"a", "b", "c"}) {
    cli.once(fmt::format("正在处理 Feature #{}", domain[0] - 'a' + 1),
             CliTurn().silent_until(domain).then(test::complete_feature()));
  }
  const test::ScriptedModel model(
      [](const Json&) { return test::ModelAnswer::text(R"({"passed": true, "score": 90})"); });
  const test::ServerProcess server;
  model.select_in(server);

  const Json created = server.post("/api/projects/create-parallel", {{"name", "shop"}, {"description", "d"}}).json();
  const std::string id = json::text(created, "project_id");
  server.post(fmt::format("/api/projects/{}/config", id), {{"execution_mode", "milestone_review"}});
  cli.open("configured");

  // No pause may come before every session holds at its gate, for it would interrupt the CLIs that are starting.
  ASSERT_TRUE(test::eventually([&] { return cli.reached("a") && cli.reached("b") && cli.reached("c"); }));
  cli.open("a");

  auto stream = server.connect("/ws/" + id);
  // The domain of the next review, once the run has paused for it; empty when the run ends instead.
  const auto next_review = [&] {
    for (;;) {
      const Json frame = stream.receive();
      if (frame["type"] == "status" && frame["data"] == "completed") return std::string();
      if (frame["type"] != "milestone_checkpoint") continue;
      EXPECT_EQ(stream.receive_through("status").back()["data"], "paused");
      return json::text(frame["data"], "milestone_domain");
    }
  };
  std::string reviewed;
  for (const std::string_view next : {"b", "c", ""}) {
    const std::string domain = next_review();
    ASSERT_FALSE(domain.empty()) << "reviewed only " << reviewed;
    reviewed += domain;
    if (!next.empty()) {
      cli.open(next);
      stream.receive_through("feature_unlocked");
    }
    server.post(fmt::format("/api/projects/{}/milestone/resume", id), {{"milestone_domain", domain}});
  }
  EXPECT_EQ(reviewed, "abc");
  EXPECT_EQ(next_review(), "");
  const Json project = server.get("/api/projects/" + id).json();
  EXPECT_EQ(project["status"], "completed");
  EXPECT_EQ(project["milestone_status"]["passed_domains"], R"(["a", "b", "c"])"_j);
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

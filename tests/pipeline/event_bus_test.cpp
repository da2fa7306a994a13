#include <thread>

#include "core/logging/agent_log.h"
#include "pipeline/stores/dev_data.h"
#include "server/services.h"
#include "support/client.h"
#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

using test::types_of;

class EventBusTest : public testing::Test {
 protected:
  EventBus::Subscription listen(std::vector<Json>& frames) {
    return bus_.add_listener("p", [&frames](const std::string& frame) { frames.push_back(json::parse(frame)); });
  }

  ProjectStatePtr start_run() { return services_.project_states.find_or_create("p", folder_); }
  std::vector<Json> agent_log() const { return test::read_json_lines(core::agent_log_path(folder_)); }

  const Path folder_ = test::sandbox().root() / "project";
  server::Services services_;
  EventBus& bus_ = services_.event_bus;
};

TEST_F(EventBusTest, JournalsOnlyARunAndNeverTheSeedPassword) {
  const auto failing = bus_.add_listener("p", [](const std::string&) { throw std::runtime_error("gone"); });
  std::vector<Json> frames;
  const auto subscription = listen(frames);
  bus_.emit("p", "error", "before the run");

  const auto state = start_run();
  for (const char* id : {"12", "twelve"}) bus_.emit("p", "feature_locked", {{"feature_id", id}});
  bus_.emit("p", "milestone_checkpoint", R"({"seed_account": {"username": "u", "password": "secret"}})"_j);

  EXPECT_EQ(state->current_feature_id(), 12);
  EXPECT_THAT(types_of(agent_log()), ElementsAre("feature_locked", "feature_locked", "milestone_checkpoint"));
  EXPECT_EQ(agent_log().back()["data"], R"({"seed_account": {"username": "u"}})"_j);
  ASSERT_EQ(frames.size(), 5U);
  EXPECT_EQ(frames.back()["data"]["seed_account"]["password"], "secret");
}

TEST_F(EventBusTest, AlertsOnceAndOnlyThoseWhoListen) {
  start_run()->set_status(RunStatus::running);
  std::vector<Json> live;
  const auto subscription = listen(live);
  for (int session = 0; session < 3; ++session) {
    bus_.emit("p", "agent_stats", {{"cost_usd", 5.0}});
    bus_.emit("p", "session_end", Json::object());
  }
  bus_.emit("p", "init_complete", Json::object());
  ASSERT_THAT(types_of(live), ElementsAre("status", "agent_stats", "session_end", "agent_stats", "cost_alert",
                                          "session_end", "agent_stats", "session_end", "init_complete"));
  EXPECT_EQ(live[4]["data"], R"({"estimated_cost": 10.0, "threshold": 10.0, "total_tokens": 0,
                                 "message": "项目累计费用已达 $10.00，超过预警阈值 $10.00"})"_j);
  EXPECT_THAT(types_of(agent_log()), Not(Contains("cost_alert")));

  std::vector<Json> replayed;
  (void)listen(replayed);
  EXPECT_EQ(replayed.size(), 7U);
  bus_.reset_replay_cache("p");
  replayed.clear();
  (void)listen(replayed);
  EXPECT_THAT(replayed, ElementsAre(R"({"type": "status", "data": "running"})"_j));
}

TEST_F(EventBusTest, NeitherLosesNorDoublesAnEventForWhoJoinsMidRun) {
  constexpr std::size_t COUNT = 2000;
  std::jthread run([&] {
    for (std::size_t number = 1; number <= COUNT; ++number) bus_.emit("p", "agent_text", number);
  });
  for (std::vector<Json> frames; frames.size() <= COUNT;) {
    frames.clear();
    {
      const auto subscription = listen(frames);
      sleep_for(1ms, {});
    }
    for (std::size_t number = 1; number < frames.size(); ++number) ASSERT_EQ(frames[number]["data"], number);
  }
}

TEST(RunState, BeginsWithWhatIsStoredAndCountsBothLists) {
  const Path folder = test::sandbox().root();
  increment_session(folder, 7);
  set_pending_review(folder, "auth");
  for (int times = 0; times < 2; ++times) mark_milestone_passed(folder, "auth");
  EXPECT_EQ(test::read_json(milestone_status_path(folder)),
            R"({"passed_domains": ["auth"], "pending_review_domain": null})"_j);

  const ProjectState state("p", folder);
  EXPECT_EQ(state.total_tokens, 7);
  EXPECT_THAT(state.passed_domains(), ElementsAre("auth"));

  test::write_file(folder / ".delvare/bug-task-list.json", R"({"id": 1})");
  EXPECT_THAT(json::compact(state.get_progress()), StartsWith(R"({"total":0,"done":0,"percent":0,)"));
  test::write_file(folder / ".delvare/feature-list.json", R"({"features": [{"passes": true}, {}]})");
  test::write_file(folder / ".delvare/bug-task-list.json", R"([{"passes": true}, "stray"])");
  EXPECT_EQ(Json(state.get_progress()), R"({"total": 3, "done": 2, "percent": 66.7,
      "feature_total": 2, "feature_done": 1, "bug_total": 1, "bug_done": 1})"_j);
}

TEST(RunState, KeepsAPauseAResumeSignalAReviewAndOneMilestoneTurn) {
  ProjectState state("p", test::sandbox().root());
  EXPECT_TRUE(state.change_status({RunStatus::idle}, RunStatus::paused));
  EXPECT_FALSE(state.change_status({RunStatus::initializing}, RunStatus::running));
  EXPECT_TRUE(state.should_stop());

  const std::jthread user([&] { state.signal_milestone_resume(); });
  EXPECT_TRUE(state.wait_for_milestone_resume(test::PATIENCE));
  const auto review_now = [&] {
    const auto review = state.milestone_review();
    return review ? fmt::format("{} {} {}", review->domain, json::display(review->name), review->confirmed) : "none";
  };
  {
    // The confirmation from before is not this review's, and a resume leaves the pause to the review until it ends.
    const ProjectState::ReviewScope review(state, "a", "The a");
    EXPECT_FALSE(state.wait_for_milestone_resume(0ms));
    EXPECT_EQ(review_now(), "a The a false");
    EXPECT_FALSE(state.resume());
    state.signal_milestone_resume();
    EXPECT_EQ(review_now(), "a The a true");
    EXPECT_FALSE(state.resume());
    EXPECT_EQ(state.status(), RunStatus::paused);
  }
  EXPECT_EQ(review_now(), "none");
  EXPECT_TRUE(state.resume());
  EXPECT_EQ(state.status(), RunStatus::running);
  {
    // Once the review has let the run go on, a pause that comes before the review has ended is the user's to end.
    const ProjectState::ReviewScope review(state, "b", "The b");
    state.set_status(RunStatus::paused);
    EXPECT_FALSE(state.resume());
    state.set_status(RunStatus::running);
    EXPECT_EQ(review_now(), "none");
    EXPECT_TRUE(state.change_status({RunStatus::running}, RunStatus::paused));
    EXPECT_TRUE(state.resume());
  }
  state.add_passed_domain("c");
  {
    // The user has confirmed this milestone already, while its acceptance ran.
    const ProjectState::ReviewScope review(state, "c", "The c");
    EXPECT_TRUE(state.wait_for_milestone_resume(0ms));
    EXPECT_EQ(review_now(), "c The c true");
  }

  std::stop_source stop;
  stop.request_stop();
  {
    const ProjectState::MilestoneTurn turn(state, {});
    EXPECT_FALSE(ProjectState::MilestoneTurn(state, stop.get_token()));
  }
  EXPECT_TRUE(ProjectState::MilestoneTurn(state, {}));
}

}  // namespace
}  // namespace quorvin::pipeline

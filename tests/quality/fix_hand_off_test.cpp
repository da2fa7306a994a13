#include "pipeline/stores/features/feature_list.h"
#include "quality/acceptance/uat_fixes.h"
#include "quality/bugs/bug_scheduler.h"
#include "support/agent_world.h"

namespace quorvin::quality {
namespace {

using pipeline::BugStatus;

class FixHandOff : public testing::Test {
 protected:
  /// Notes each requirement, and answers once `planning_` is over.
  AddRequirement planner(const Json& reply) {
    return [this, reply](const std::string&, const std::string& text, const std::stop_token& stop) {
      world_.log.callback()({{"type", "requirement"}, {"data", text}});
      while (planning_ && sleep_for(1ms, stop)) continue;
      return reply;
    };
  }

  void start_development() {
    ASSERT_TRUE(tasks_.run_background_task({world_.project.id, agent::DEV_TASK},
                                           [](const agent::Task& task) { sleep_for(1h, task.stop()); }));
  }

  std::string queue_bug(const std::string& mode, const std::string& scheduled_at) const {
    const std::string id = pipeline::create_bug_report(dir_, {"dev", "闪退", "一点就退", mode, scheduled_at}).id();
    pipeline::update_bug_report(dir_, id, R"({"status": "queued_for_fix", "ai_analysis":
        {"root_cause": "空指针", "affected_files": ["a.py", "b.py"], "fix_suggestion": "判空"}})"_j);
    return id;
  }

  std::string analysed_error() const {
    const std::string id = save_error_report(dir_, {.step_description = "登录", .user_description = "白屏"});
    update_error_analysis(dir_, id, {{"root_cause", "缺少路由"}, {"suggested_fix", "补上"}});
    return id;
  }

  bool is(const std::string& id, BugStatus status) const { return pipeline::get_bug_report(dir_, id)->is(status); }
  Json bug_tasks() const { return pipeline::FeatureList::bug_tasks_of(dir_).load(); }

  BugScheduler::Timing at(std::string_view now) {
    return {1ms, [this, now = *time::parse_iso(now)] { return ++passes_, now; }};
  }

  bool a_further_pass_ends() const {
    return test::eventually([&, begun = passes_.load()] { return passes_ > begun + 1; });
  }

  test::AgentWorld world_;
  const Path dir_ = world_.project.path;
  const core::ProjectRegistry registry_;
  pipeline::ProjectStates states_;
  agent::CLITaskManager tasks_{world_.usage};
  pipeline::EventBus bus_{states_, tasks_, world_.config, world_.usage};
  std::atomic<bool> planning_ = false;
  std::atomic<int> passes_ = 0;
};

TEST_F(FixHandOff, TheSchedulerTakesWhatIsDueAndOnlyOnce) {
  const std::string due = queue_bug("deferred", "2030-01-01T19:59:00+08:00");
  const std::string others[] = {queue_bug("deferred", "2030-01-01T12:00:01Z"), queue_bug("deferred", "明天"),
                                queue_bug("immediate", "2000-01-01T00:00:00Z")};
  const auto subscription = bus_.add_listener(
      world_.project.id, [&](const std::string& frame) { world_.log.callback()(json::parse(frame)); });
  planning_ = true;
  BugScheduler scheduler(registry_, tasks_, bus_, planner({{"ok", true}}), at("2030-01-01T12:00:00Z"));
  scheduler.start_scheduler();

  ASSERT_TRUE(world_.log.wait_for("requirement") && a_further_pass_ends());
  planning_ = false;
  ASSERT_TRUE(world_.log.wait_for("bug_update"));

  EXPECT_THAT(world_.log.data_of("requirement"),
              ElementsAre("[Bug修复] 闪退\n问题描述: 一点就退\n根因分析: 空指针\n修复方案: 判空"));
  EXPECT_THAT(world_.log.data_of("bug_update"),
              ElementsAre(Json{{"bug_id", due}, {"status", "fixing"}, {"feature_id", "1"}}));
  Json expected = R"([{"id": 1, "category": "bugfix", "description": "[Bug修复] 闪退: 空指针", "priority": 1,
      "passes": false, "status": "pending", "source": "bug", "bug_id": "",
      "steps": ["问题描述: 一点就退", "根因分析: 空指针", "修复方案: 判空", "涉及文件: a.py, b.py"]}])"_j;
  expected[0]["bug_id"] = due;
  EXPECT_EQ(bug_tasks(), expected);
  for (const std::string& id : others) EXPECT_TRUE(is(id, BugStatus::queued_for_fix)) << id;
}

TEST_F(FixHandOff, TheSchedulerLeavesAReportThatWasCancelledMeanwhile) {
  const std::string id = queue_bug("deferred", "2000-01-01T00:00:00");
  planning_ = true;
  {
    BugScheduler scheduler(registry_, tasks_, bus_, planner({{"ok", true}}), at("2030-01-01T12:00:00Z"));
    scheduler.start_scheduler();
    ASSERT_TRUE(world_.log.wait_for("requirement"));
    set_bug_status(dir_, id, BugStatus::cancelled);
    planning_ = false;
    const std::string next = queue_bug("deferred", "2000-01-01T00:00:00");
    ASSERT_TRUE(test::eventually([&] { return is(next, BugStatus::fixing); }));
  }
  EXPECT_TRUE(is(id, BugStatus::cancelled));
  EXPECT_EQ(bug_tasks().size(), 1);
}

TEST_F(FixHandOff, ADamagedTaskListFailsTheFixAndStays) {
  const Path list = test::write_file(dir_ / ".delvare/bug-task-list.json", "[{");
  start_development();
  const std::string bug = queue_bug("deferred", "2000-01-01T00:00:00Z");
  BugScheduler scheduler(registry_, tasks_, bus_, planner({}), at("2030-01-01T12:00:00Z"));
  scheduler.start_scheduler();
  EXPECT_TRUE(test::eventually([&] { return is(bug, BugStatus::failed); }));

  const std::string error = analysed_error();
  EXPECT_THROW(UatFixes(tasks_, planner({})).create_fix_task(world_.project, error, {}), json::ParseError);
  EXPECT_EQ(require_error_report(dir_, error).status(), "analyzed");
  EXPECT_EQ(os::read_file(list), "[{");
  EXPECT_THAT(world_.log.events(), IsEmpty());
}

TEST_F(FixHandOff, AnAcceptanceErrorBecomesARequirementOrElseABugTask) {
  const auto hand_off = [&](const Json& reply) {
    return UatFixes(tasks_, planner(reply)).create_fix_task(world_.project, analysed_error(), {});
  };
  EXPECT_FALSE(hand_off({{"ok", true}}).dev_running);
  EXPECT_THAT(world_.log.data_of("requirement"),
              ElementsAre("[UAT修复] 登录\n问题描述: 白屏\n根因分析: 缺少路由\n修复方案: 补上"));
  EXPECT_THAT(bug_tasks(), IsEmpty());

  hand_off({{"error", "请先在设置中配置 API Key"}});
  EXPECT_EQ(bug_tasks(), R"([{"id": 1, "category": "bugfix", "description": "[UAT修复] 登录: 缺少路由", "priority": 1,
      "passes": false, "status": "pending", "source": "uat", "error_id": "ERR_002",
      "steps": ["问题描述: 白屏", "根因分析: 缺少路由", "修复方案: 补上", "涉及文件: "]}])"_j);

  start_development();
  EXPECT_TRUE(hand_off({{"ok", true}}).dev_running);
  EXPECT_EQ(bug_tasks().at(1)["error_id"], "ERR_003");
  EXPECT_EQ(world_.log.data_of("requirement").size(), 2);
}

}  // namespace
}  // namespace quorvin::quality

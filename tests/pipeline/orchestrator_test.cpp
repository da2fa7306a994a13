#include <future>

#include "base/files.h"
#include "base/json_merge.h"
#include "base/text.h"
#include "core/projects/project_config.h"
#include "os/process.h"
#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/stores/bug_reports.h"
#include "pipeline/stores/dev_data.h"
#include "projects/project_queries.h"
#include "server/services.h"
#include "support/agent_world.h"
#include "support/fake_docker.h"
#include "support/plan.h"
#include "support/scripted_model.h"
#include "support/tcp.h"

namespace quorvin::pipeline {
namespace {

using test::CliTurn;
using test::CODING_SESSION;
using test::ModelAnswer;
using test::Plan;

class OrchestratorTest : public testing::Test {
 protected:
  ~OrchestratorTest() override { services_.tasks.stop_and_join(); }

  void start() { orchestrator_.start_project(id_, dir_, {"A shop"}); }
  void start_parallel() { orchestrator_.start_project_parallel(id_, dir_, {"A shop"}); }
  void resume() { orchestrator_.resume_coding(id_, dir_); }

  /// Waits for the "dev" task to end, and gives the status.
  std::string outcome() const {
    EXPECT_TRUE(services_.tasks.wait_until_ended({id_, agent::DEV_TASK}, test::PATIENCE));
    return status();
  }
  std::string status() const { return json::text(*orchestrator_.get_project_state(id_), "status"); }
  bool reaches(std::string_view gate) const {
    return test::eventually([&] { return cli_.reached(gate); });
  }

  /// The orchestrator's own events so far, from the one with that number on, in one line; a status shows as its value.
  std::string story(std::size_t from = 0) const {
    std::vector<std::string> steps;
    for (const Json& event : log_.events() | std::views::drop(from)) {
      const std::string type = json::text(event, "type");
      if (event.contains("trace_id") || type.ends_with("locked") || type == "agent_text") continue;
      steps.push_back(type == "status" ? json::text(event, "data") : type);
    }
    return text::join(steps, " ");
  }
  /// The ids that `features_completed` named, from the event with that number on.
  std::vector<FeatureId> told(std::size_t from = 0) const {
    std::vector<FeatureId> ids;
    for (const Json& event : log_.events() | std::views::drop(from)) {
      if (event["type"] != "features_completed") continue;
      for (const Json& id : event["data"]["features"]) ids.push_back(id.get<FeatureId>());
    }
    return ids;
  }
  /// How many of the CLI's starts from the one with that number on were the initializer's.
  std::size_t initializers_since(std::size_t call) const {
    return std::ranges::count_if(cli_.calls() | std::views::drop(call), [](const test::CliCall& call) {
      return std::ranges::any_of(
          call.prompts, [](const std::string& prompt) { return text::contains(prompt, test::INITIALIZER_SESSION); });
    });
  }
  Json last(std::string_view type) const { return log_.data_of(type).at(log_.data_of(type).size() - 1); }

  void configure(const Json& settings) const { core::ProjectConfig(dir_).update(settings); }
  void store(std::string_view file, const Json& content) const { test::write_json(dir_ / ".delvare" / file, content); }
  Json stored(std::string_view file) const { return test::read_json(dir_ / ".delvare" / file); }

  const core::Project project_ = test::sandbox().add_project();
  const std::string id_ = project_.id;
  const Path dir_ = project_.path;
  test::FakeCli cli_;
  const test::FakeDocker docker_;
  test::EventLog log_;
  server::Services services_;
  Orchestrator orchestrator_{services_.project_states,
                             services_.tasks,
                             {.config = services_.config,
                              .bus = services_.event_bus,
                              .errors = services_.errors,
                              .agents = services_.agents,
                              .containers = services_.containers,
                              .independent_evaluator = {services_.config, services_.usage},
                              .timing = {.readiness_poll = 1ms}}};
  const EventBus::Subscription subscription_ = services_.event_bus.add_listener(
      id_, [note = log_.callback()](const std::string& frame) { note(json::parse(frame)); });
};

TEST_F(OrchestratorTest, TakesANewProjectFromTheInitializerToItsLastFeature) {
  cli_.when(CODING_SESSION, test::complete_feature());
  cli_.when(test::INITIALIZER_SESSION, Plan(2).as_turn().say("Planned."));
  start();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(story(),
            "idle initializing validation_start validation_passed init_complete running "
            "session_start features_completed session_end session_start features_completed session_end completed");
  EXPECT_EQ(last("session_end"), R"({"session": 3, "tokens_used": 120, "cost_usd": 0.01, "total_tokens": 360,
                                     "total_sessions": 2, "features_completed": [2]})"_j);
  for (const Json& event : log_.events()) {
    if (json::text(event, "task_type") != "coder") continue;
    EXPECT_NE(event["session_id"], "session-1") << "the initializer's";
  }

  resume();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(story(), EndsWith("completed running session_start completed completed"));
}

TEST_F(OrchestratorTest, FailsOnAPlanThatBreaksTheGateOrAContract) {
  cli_.next(CliTurn().say("Nothing written."));
  start();
  EXPECT_EQ(outcome(), "failed");
  EXPECT_EQ(story(), "idle initializing validation_start validation_failed failed");

  Plan plan(1);
  plan.feature(1)["category"] = "magic";
  cli_.next(plan.as_turn());
  start_parallel();
  EXPECT_EQ(outcome(), "failed");
  EXPECT_EQ(last("validation_failed")["stage"], "contract_validation");
  EXPECT_EQ(last("validation_failed")["errors"][0]["rule"], "CATEGORY_INVALID");
}

// What an initializer that was cut short wrote is judged by nobody in that run; the next start, whichever it is, takes
// it up: it has the files checked before any session, or runs the initializer again where it wrote no feature list.
TEST_F(OrchestratorTest, AnInitializerThatIsCutShortEndsTheRunAsItWasLeftAndIsTakenUpByTheNextStart) {
  const auto pause = [&] { orchestrator_.pause_project(id_); };
  const auto stop = [&] { orchestrator_.force_stop(id_); };
  const auto begin_serial = [&] { start(); };
  const auto begin_parallel = [&] { start_parallel(); };
  const auto go_on = [&] { resume(); };
  const struct {
    std::function<void()> begin, interrupt, next_start;
    std::string status;
    bool wrote_plan;
  } cases[] = {
      {begin_serial, pause, begin_serial, "paused", true},     {begin_serial, stop, go_on, "stopped", true},
      {begin_parallel, pause, begin_parallel, "paused", true}, {begin_parallel, stop, begin_serial, "stopped", true},
      {begin_serial, pause, begin_serial, "paused", false},
  };
  cli_.when(CODING_SESSION, test::complete_feature());
  int number = 0;
  for (const auto& [begin, interrupt, next_start, status, wrote_plan] : cases) {
    SCOPED_TRACE(fmt::format("{}, {} the plan", status, wrote_plan ? "after" : "before"));
    const std::string gate = fmt::format("case-{}", ++number);
    fs::remove_all(dir_ / ".delvare");
    cli_.once(test::INITIALIZER_SESSION, (wrote_plan ? Plan(1).as_turn() : CliTurn()).busy_until(gate));
    if (!wrote_plan) cli_.once(test::INITIALIZER_SESSION, Plan(1).as_turn());
    std::size_t events = log_.events().size();
    begin();
    ASSERT_TRUE(reaches(gate));
    interrupt();
    EXPECT_EQ(outcome(), status);
    EXPECT_THAT(story(events), AllOf(HasSubstr("initializing"), EndsWith(status), Not(HasSubstr("valid")),
                                     Not(HasSubstr("init_complete"))));
    for (const auto& call : cli_.calls()) EXPECT_TRUE(test::ends(call.pid));

    const std::size_t calls = cli_.calls().size();
    events = log_.events().size();
    next_start();
    EXPECT_EQ(outcome(), "completed");
    EXPECT_THAT(story(events), HasSubstr("initializing validation_start validation_passed init_complete running"));
    EXPECT_EQ(initializers_since(calls), wrote_plan ? 0 : 1);
    // Once checked, never again.
    events = log_.events().size();
    resume();
    EXPECT_EQ(outcome(), "completed");
    EXPECT_THAT(story(events), Not(HasSubstr("valid")));
  }
}

// A resume in place finds the initializer's CLI for as long as the run counts it as its own, which it still does while
// the pause is ending it; the run is then to go on, and so the initializer begins anew.
TEST_F(OrchestratorTest, AnInitializerThatAPauseCutShortRunsAgainWhenTheRunWasResumedMeanwhile) {
  cli_.once(test::INITIALIZER_SESSION, CliTurn().busy_until("never"));
  cli_.once(test::INITIALIZER_SESSION, Plan(1).as_turn());
  cli_.when(CODING_SESSION, test::complete_feature());
  start();
  ASSERT_TRUE(reaches("never"));
  {
    const auto returning = lock_file(dir_ / ".gitignore");  // Holds the initializer up once its CLI has ended.
    orchestrator_.pause_project(id_);
    ASSERT_TRUE(test::ends(cli_.calls().at(0).pid));
    // What such a resume leaves.
    ASSERT_TRUE(services_.project_states.find(id_)->change_status({RunStatus::paused}, RunStatus::running));
  }
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(initializers_since(0), 2);
  EXPECT_THAT(story(), StartsWith("idle initializing initializing validation_start validation_passed init_complete"));
}

TEST_F(OrchestratorTest, APlanThatACutShortInitializerGotWrongFailsTheNextStartBeforeAnySession) {
  Plan plan(1);
  plan.feature(1)["category"] = "magic";
  cli_.next(plan.as_turn().busy_until("never"));
  start();
  ASSERT_TRUE(reaches("never"));
  orchestrator_.pause_project(id_);
  EXPECT_EQ(outcome(), "paused");

  std::size_t events = log_.events().size();
  resume();
  EXPECT_EQ(outcome(), "failed");
  EXPECT_EQ(story(events), "initializing validation_start validation_failed failed");
  EXPECT_EQ(last("validation_failed")["errors"][0]["rule"], "CATEGORY_INVALID");
  EXPECT_EQ(cli_.calls().size(), 1U);

  // Judged once, as a whole initializer's plan is: the start after that goes on to the sessions.
  cli_.when(CODING_SESSION, test::complete_feature());
  events = log_.events().size();
  resume();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(story(events), AllOf(StartsWith("running session_start"), Not(HasSubstr("valid"))));
}

TEST_F(OrchestratorTest, PausesWhenAFeatureKeepsFailing) {
  Plan(1).write_to(dir_);
  configure({{"max_retries_per_feature", 4}});
  resume();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_THAT(story(), EndsWith("session_end retry_exhausted paused paused"));
  EXPECT_EQ(last("retry_exhausted"), R"({"feature_id": 1, "retries": 4, "max_retries": 4, "summary": "ok",
                                         "message": "Feature #1 连续 4 次执行未通过，项目已暂停"})"_j);
  EXPECT_EQ(load_pause_reason(dir_).value()["detail"]["type"], "retry_exhausted");

  start_parallel();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_EQ(last("retry_exhausted"), R"({"feature_id": null, "retries": 4, "max_retries": 4, "summary": "",
                                         "message": "并行模式连续 4 轮无任务完成，项目已暂停"})"_j);

  cli_.otherwise(CliTurn().usage(0, 0, 0));
  start();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_EQ(last("retry_exhausted")["message"], "Feature #1 连续 3 次执行异常（CLI 未能启动，tokens=0），项目已暂停");
}

// A resumed run ends on the first session that has used nothing, for which no reason is given but the CLI's end; a
// started one goes on to its retries' limit, whose reason stands, with the CLI's end beside it.
TEST_F(OrchestratorTest, APauseAfterACliThatEndedBeforeItsWorkSaysHowItEnded) {
  configure({{"max_retries_per_feature", 1}});
  const struct {
    CliTurn turn;
    int exit_code;
  } ends[] = {{CliTurn().exit(0), 0}, {CliTurn().exit(3), 3}, {CliTurn().shell("kill -9 $PPID"), -9}};
  for (const auto& [turn, exit_code] : ends) {
    for (const bool starts : {false, true}) {
      SCOPED_TRACE(fmt::format("exit {}, {}", exit_code, starts ? "started" : "resumed"));
      Plan(1).write_to(dir_);
      cli_.once(CODING_SESSION, turn);
      starts ? start() : resume();
      EXPECT_EQ(outcome(), "paused");
      const Json exit = {{"exit_code", exit_code}, {"stderr", ""}};
      const Json reason = load_pause_reason(dir_).value();
      if (starts) {
        EXPECT_EQ(reason["reason"], "Feature #1 连续 1 次执行异常（CLI 未能启动，tokens=0），项目已暂停");
        EXPECT_EQ(reason["detail"], json::merged(R"({"type": "retry_exhausted", "feature_id": 1, "retries": 1,
                                                     "max_retries": 1, "summary": ""})"_j,
                                                 exit));
        EXPECT_EQ(last("retry_exhausted")["message"], reason["reason"]);
      } else {
        EXPECT_EQ(reason["reason"], fmt::format("CLI 进程意外退出（退出状态 {}）", exit_code));
        EXPECT_EQ(reason["detail"], json::merged(R"({"type": "cli_exited", "feature_id": 1})"_j, exit));
      }
    }
  }

  // One that had done the last of the work leaves a run that is complete, and so no reason.
  Plan(1).write_to(dir_);
  cli_.once(CODING_SESSION, test::complete_feature().then(CliTurn().exit(0)));
  start();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(load_pause_reason(dir_), std::nullopt);

  // The limit of sessions without progress, where it comes first, keeps its own reason as well.
  configure({{"max_retries_per_feature", 10}, {"max_sessions", 1}});
  Plan(1).write_to(dir_);
  cli_.once(CODING_SESSION, CliTurn().exit(3));
  start();
  EXPECT_EQ(outcome(), "paused");
  const Json reason = load_pause_reason(dir_).value();
  EXPECT_EQ(reason["reason"], "连续 1 轮无任务完成，项目已暂停（安全上限 1）");
  EXPECT_EQ(reason["detail"], R"({"type": "no_progress_limit", "consecutive_no_progress": 1, "limit": 1,
                                  "exit_code": 3, "stderr": ""})"_j);
}

TEST_F(OrchestratorTest, WithNothingToDoOnlyTheStartLoopGoesOnToItsLimit) {
  Plan plan(1);
  plan.feature(1)["depends_on"] = {9};
  plan.write_to(dir_);
  configure({{"max_sessions", 2}});
  resume();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_EQ(story(), "idle running session_start session_end paused");

  start();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_THAT(story(), EndsWith("running session_start session_end session_start session_end retry_exhausted paused"));
  EXPECT_EQ(last("retry_exhausted"), R"({"message": "连续 2 轮无任务完成，项目已暂停（安全上限 2）", "retries": 2})"_j);
}

TEST_F(OrchestratorTest, ADamagedListFailsEachLoopAnEmptyOneCompletesAndNoneFailsTheResume) {
  const Path list = test::write_file(dir_ / ".delvare/feature-list.json", "[{");
  const std::function<void()> starts[] = {[&] { start(); }, [&] { resume(); }, [&] { start_parallel(); }};
  for (const auto& begin : starts) {
    begin();
    EXPECT_EQ(outcome(), "failed");
    EXPECT_THAT(json::display(last("error")), StartsWith("JSON 格式错误: "));
  }
  EXPECT_EQ(files::read_text(list), "[{");

  test::write_file(list, "[]");
  start();
  EXPECT_EQ(outcome(), "completed");
  resume();
  EXPECT_EQ(outcome(), "completed");

  fs::remove(list);
  resume();
  EXPECT_EQ(outcome(), "failed");
  EXPECT_THAT(story(), EndsWith("completed error"));
  EXPECT_THAT(json::display(last("error")), StartsWith("项目还没有开发计划"));
}

TEST_F(OrchestratorTest, AModelErrorEndsASerialRunButOnlyOneParallelAgent) {
  Plan(2).write_to(dir_);
  cli_.when("正在处理 Feature #1", CliTurn().api_error(401));
  cli_.when(CODING_SESSION, test::complete_feature());
  start();
  EXPECT_EQ(outcome(), "failed");
  EXPECT_EQ(story(), "idle running session_start api_error");
  EXPECT_EQ(services_.errors.get_errors(id_).size(), 1U);

  start_parallel();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_THAT(json::text(last("api_error"), "agent_id"), StartsWith("agent_"));
  EXPECT_THAT(test::completed_features(), ElementsAre(2));
}

TEST_F(OrchestratorTest, ACliThatRefusesToRunEndsEitherLoopAtOnce) {
  Plan(2).write_to(dir_);
  configure({{"max_retries_per_feature", 4}});
  cli_.otherwise(CliTurn().refuse_root());
  const std::function<void()> starts[] = {[&] { resume(); }, [&] { start_parallel(); }};
  for (const auto& begin : starts) {
    const std::size_t before = cli_.calls().size();
    begin();
    EXPECT_EQ(outcome(), "failed");
    EXPECT_THAT(json::display(last("error")), HasSubstr("with IS_SANDBOX=1"));
    EXPECT_LE(cli_.calls().size() - before, std::size_t{DEFAULT_MAX_PARALLEL}) << "one start for each agent at most";
  }
  EXPECT_THAT(story(), Not(HasSubstr("retry")));
  EXPECT_THAT(files::list(dir_ / ".delvare/locks"), IsEmpty());
}

TEST_F(OrchestratorTest, PauseResumeAndStopReachEveryParallelAgent) {
  Plan(3).write_to(dir_);
  cli_.when(CODING_SESSION, CliTurn().busy_until("never"));
  cli_.otherwise(CliTurn().busy_until("never"));
  const auto each_cli_got = [&](std::size_t lines) {
    return test::eventually([&] {
      return std::ranges::count_if(cli_.calls(), [&](const auto& call) { return call.input.size() >= lines; }) == 3;
    });
  };
  start_parallel();
  ASSERT_TRUE(test::eventually([&] { return cli_.prompts().size() == 3; }));
  const std::size_t sent = cli_.calls().at(0).input.size();
  start();  // Refused, so it must leave the run state to the loop that runs.

  orchestrator_.pause_project(id_);
  ASSERT_TRUE(each_cli_got(sent + 1));
  EXPECT_TRUE(orchestrator_.resume_in_place(id_));
  ASSERT_TRUE(each_cli_got(sent + 2));

  orchestrator_.force_stop(id_);
  EXPECT_EQ(outcome(), "stopped");
  EXPECT_EQ(story(), "idle running parallel_mode session_start running force_stop stopped");
  for (const auto& call : cli_.calls()) EXPECT_TRUE(test::ends(call.pid));
  EXPECT_THAT(files::list(dir_ / ".delvare/locks"), IsEmpty());
}

// The CLI of item 2 writes back the list as it was before item 1 was completed, with item 2 passing; or the fix session
// after item 1 writes back that list as it was. Item 1 is completed again, and not told of twice.
TEST_F(OrchestratorTest, EachLoopWritesBackACompletionThatAStaleCopyUndid) {
  cli_.when("正在处理 Feature #2", CliTurn().shell(R"(list=$(sed -n 's/^- Feature 列表: `\(.*\)`$/\1/p')
    sed '/"id": 2,/,/"passes"/ s/"passes": false/"passes": true/' stale >stale.part && mv stale.part "$list")"));
  cli_.when(CODING_SESSION, test::complete_feature());
  const std::string bug = create_bug_report(dir_, {.title = "broken"}).id();
  const auto by_fix_session = [&] {
    Plan plan(2);
    plan.meta["verification"]["build_command"] = {"test", "-e", "mended"};
    plan.write_to(dir_);
    cli_.once("第 1/3 次修复", CliTurn().shell("cp stale .delvare/feature-list.json && touch mended"));
  };
  const struct {
    std::string file;
    std::function<void()> begin;
    agent::TaskKey task;
    std::function<void()> prepare;
  } loops[] = {
      {"feature-list.json", [&] { start(); }, {id_, agent::DEV_TASK}, {}},
      {"feature-list.json", [&] { resume(); }, {id_, agent::DEV_TASK}, {}},
      {"bug-task-list.json", [&] { orchestrator_.resume_bug_fix(id_, dir_); }, {id_, agent::BUG_FIX_TASK}, {}},
      {"feature-list.json", [&] { start(); }, {id_, agent::DEV_TASK}, by_fix_session},
  };
  for (const auto& [file, begin, task, prepare] : loops) {
    SCOPED_TRACE(fmt::format("{}{}", file, prepare ? ", by a fix session" : ""));
    Plan(2).write_to(dir_);
    if (prepare) prepare();
    if (file == "bug-task-list.json") {
      store(file, {{{"id", 1}, {"passes", false}, {"bug_id", bug}}, {{"id", 2}, {"passes", false}, {"bug_id", bug}}});
    }
    fs::copy_file(dir_ / ".delvare" / file, dir_ / "stale", fs::copy_options::overwrite_existing);
    update_bug_report(dir_, bug, {{"status", "fixing"}});

    const std::size_t events = log_.events().size();
    begin();
    ASSERT_TRUE(services_.tasks.wait_until_ended(task, test::PATIENCE));
    for (const Json& item : stored(file)) EXPECT_EQ(item["status"], "completed") << item;
    EXPECT_THAT(told(events), ElementsAre(1, 2));
  }
}

// The fix session after feature 1 writes back the list as it was before, and the stop comes in the gate after it, so
// the run reads the list no more before it ends.
TEST_F(OrchestratorTest, AStoppedRunWritesBackACompletionThatAStaleCopyUndidAfterItsLastSession) {
  Plan plan(2);
  plan.meta["verification"]["build_command"] = {"sh", "-c", "test -e mended && touch checking && exec sleep 600"};
  plan.write_to(dir_);
  fs::copy_file(dir_ / ".delvare/feature-list.json", dir_ / "stale");
  cli_.when(CODING_SESSION, test::complete_feature());
  cli_.once("第 1/3 次修复", CliTurn().shell("cp stale .delvare/feature-list.json && touch mended"));
  start();
  ASSERT_TRUE(test::eventually([&] { return fs::exists(dir_ / "checking"); }));
  orchestrator_.force_stop(id_);
  EXPECT_EQ(outcome(), "stopped");
  EXPECT_EQ(stored("feature-list.json")[0]["status"], "completed");
  EXPECT_THAT(told(), ElementsAre(1));
}

// As a resume would: a start has nothing to wait for there, since such a run ends only when it is resumed or stopped.
TEST_F(OrchestratorTest, AStartGoesOnInTheCliThatAPauseHolds) {
  Plan(1).write_to(dir_);
  cli_.once(CODING_SESSION, CliTurn().busy_until("never"));
  cli_.when(CODING_SESSION, test::complete_feature());
  const auto first_cli_got = [&](std::string_view text) {
    return test::eventually([&] { return text::contains(Json(cli_.calls().at(0).input).dump(), text); });
  };
  start();
  ASSERT_TRUE(reaches("never"));
  orchestrator_.pause_project(id_);
  ASSERT_TRUE(first_cli_got("interrupt"));
  resume();
  EXPECT_EQ(status(), "running");
  EXPECT_TRUE(first_cli_got("请继续之前被中断的工作"));
  EXPECT_EQ(outcome(), "completed");
}

TEST_F(OrchestratorTest, AFailingGateGetsThreeFixSessionsAndThenOnlyWarns) {
  Plan plan(2);
  plan.meta["verification"]["build_command"] = {"test", "-e", "mended"};
  plan.write_to(dir_);
  cli_.once("第 1/3 次修复", CliTurn().api_error(401));
  cli_.when(CODING_SESSION, test::complete_feature());
  cli_.next(CliTurn());
  cli_.next(CliTurn());
  cli_.next(CliTurn().write("mended", ""));
  start();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(story(),
            "idle running session_start validation_fix_start validation_fix_failed "
            "validation_fix_start validation_fix_incomplete validation_fix_start validation_fix_incomplete "
            "validation_warning features_completed session_end "
            "session_start validation_fix_start validation_fix_passed features_completed session_end completed");
  EXPECT_THAT(cli_.prompts().back(), StartsWith("验证发现以下问题（第 1/3 次修复），必须全部修复：\n- [build 验证] "));
  EXPECT_EQ(last("session_end")["total_tokens"], 600);
}

TEST_F(OrchestratorTest, AWeakKeyFeatureIsImprovedByTheSkillsThatAreInstalled) {
  Plan plan(1);
  plan.feature(1)["priority"] = "P0";
  plan.write_to(dir_);
  test::write_file(dir_ / ".claude/skills/simplify/SKILL.md", "");
  const test::ScriptedModel model{
      ModelAnswer::text(R"({"passed": false, "score": 40, "details": {"documentation": 20}})"),
      ModelAnswer::text(R"({"score": 80})")};
  model.select_in(services_.config);
  cli_.when(CODING_SESSION, test::complete_feature());
  const Path cli = test::sandbox().root() / "bin/claude";
  const Path scripted = cli.parent_path() / "scripted-claude";
  fs::rename(cli, scripted);
  test::sandbox().stand_in("claude", fmt::format(R"(if [ "$1" = --skill ]; then echo unknown option >&2; exit 1; fi
                                                    exec '{}' "$@")",
                                                 scripted));
  start();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(story(), HasSubstr("evaluation_start evaluation_warning fix_action_start fix_action_failed "
                                 "fix_action_start fix_action_completed evaluation_after_fix features_completed"));
  EXPECT_EQ(last("fix_action_failed")["error"], "test-generator 执行失败: unknown option\n");
  EXPECT_EQ(cli_.prompts().back(), "/simplify 重构代码，重点: quality");
  EXPECT_EQ(last("evaluation_after_fix"), R"({"stage": "after_coder", "feature_id": 1, "score_before": 40,
                                              "score_after": 80, "improved": true})"_j);
}

class MilestoneTest : public OrchestratorTest {
 protected:
  MilestoneTest() { cli_.when(CODING_SESSION, test::complete_feature()); }

  void bring_services_up() const { store("allocated-ports.json", {{"backend", backend_.port()}}); }

  const test::ScriptedServer backend_{[](http::RouteGroup router) {
    router.get("/api/health", [](const http::Request&) { return Json::object(); });
    router.get("/broken", [](const http::Request&) -> Json { throw std::runtime_error("broken"); });
  }};
};

TEST_F(MilestoneTest, EachIsAcceptedBeforeTheNextIsBegun) {
  Plan plan(2);
  plan.add_milestone("shop", {1})["depends_on"] = {"base"};
  plan.add_milestone("base", {2});
  plan.write_to(dir_);
  bring_services_up();
  resume();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(test::completed_features(), ElementsAre(2, 1));
  EXPECT_THAT(story(), StartsWith("idle running session_start features_completed validation_start validation_passed "
                                  "evaluation_start evaluation_passed validation_passed milestone_validation_success "
                                  "session_end"));
  EXPECT_EQ(get_passed_domains(dir_), (Domains{"base", "shop"}));
}

TEST_F(MilestoneTest, AReviewShowsWhatWasFoundAndWaitsForTheUser) {
  Plan plan(1);
  plan.feature(1)["passes"] = true;
  plan.add_milestone("shop", {1})["smoke_tests"] =
      R"([{"type": "api", "endpoint": "GET /api/health"}, {"type": "api", "endpoint": "GET /broken"}])"_j;
  plan.meta["seed_data"] = {{"description", "默认账号 admin / secret "}};
  plan.write_to(dir_);
  bring_services_up();
  configure({{"execution_mode", "milestone_review"}});
  start();
  ASSERT_TRUE(test::eventually([&] { return story().ends_with("paused"); }));
  EXPECT_EQ(story(),
            "idle running validation_start validation_failed validation_fix_start validation_fix_incomplete "
            "evaluation_start evaluation_passed validation_failed validation_fix_start validation_fix_incomplete "
            "milestone_checkpoint paused");
  EXPECT_THAT(cli_.prompts(),
              ElementsAre(StartsWith("里程碑 shop 验证前检查失败，以下问题必须修复：\n- [Smoke tests] "),
                          StartsWith("里程碑 shop 最终验证失败")));
  EXPECT_EQ(last("milestone_checkpoint"),
            json::parse(text::replace_all(R"({
      "milestone_domain": "shop", "milestone_id": 1, "milestone_name": "The shop", "description": "",
      "required_features": [], "frontend_url": null, "backend_url": "@", "backend_docs_url": null,
      "links": [{"url": "@/api/health", "label": "健康检查", "type": "health", "reachable": true},
                {"url": "@/docs", "label": "API 文档", "type": "docs", "reachable": false}],
      "seed_account": {"username": "admin", "password": "secret"}, "smoke_results": {"total": 2, "passed": 1}})",
                                          "@", fmt::format("http://localhost:{}", backend_.port()))));
  EXPECT_EQ(stored("milestone-status.json")["pending_review_domain"], "shop");

  orchestrator_.resume_after_milestone(id_);
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(story(), EndsWith("paused running milestone_resumed session_start completed completed"));
}

TEST_F(MilestoneTest, ServicesThatNeverAnswerKeepItOpenButHoldNothingUp) {
  Plan plan(2);
  plan.feature(1)["passes"] = true;
  plan.add_milestone("base", {1});
  plan.write_to(dir_);
  test::write_file(dir_ / "docker-compose.yml", "services: {}");
  resume();
  EXPECT_EQ(outcome(), "completed");
  EXPECT_THAT(story(), StartsWith("idle running service_launch_start service_launch_failed session_start"));
  EXPECT_EQ(last("service_launch_failed")["error"], "Docker 容器已启动但服务未就绪（超时 90s）");
  EXPECT_THAT(get_passed_domains(dir_), IsEmpty());
}

TEST_F(MilestoneTest, HasNothingStartedOrLinkedForAProjectThatDeclaresNoServices) {
  const test::ReservedPort unused;
  store("allocated-ports.json", {{"backend", unused.number()}});  // It has a port, but serves nothing on it.
  for (const Json& services : {Json::object(), Json::array()}) {
    Plan plan(1);
    plan.feature(1)["passes"] = true;
    plan.add_milestone("base", {1})["smoke_tests"] = Json::array();
    plan.meta["runtime_services"] = services;
    plan.write_to(dir_);
    fs::remove(dir_ / ".delvare/milestone-status.json");
    resume();
    if (services.is_array()) {
      ASSERT_TRUE(log_.wait_for("milestone_checkpoint"));
      orchestrator_.resume_after_milestone(id_);
    }
    EXPECT_EQ(outcome(), "completed");
    EXPECT_EQ(get_passed_domains(dir_), Domains{"base"}) << services;
    configure({{"execution_mode", "milestone_review"}});
  }
  EXPECT_THAT(story(), AllOf(HasSubstr("milestone_validation_success"), HasSubstr("milestone_resumed"),
                             Not(HasSubstr("service_launch"))));
  const Json checkpoint = last("milestone_checkpoint");
  EXPECT_EQ(checkpoint["links"], Json::array());
  EXPECT_EQ(checkpoint["backend_url"], nullptr);
  EXPECT_EQ(checkpoint["smoke_results"], nullptr);
  EXPECT_THAT(docker_.commands(), IsEmpty());
}

TEST_F(MilestoneTest, AParallelAgentsClaimMovesOnWithItsAcceptance) {
  Plan plan(2);
  plan.add_milestone("base", {1});
  plan.add_milestone("shop", {2})["depends_on"] = {"base"};
  plan.write_to(dir_);
  bring_services_up();
  orchestrator_.start_project_parallel(id_, dir_, {}, 1);
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(Json(services_.project_states.find(id_)->milestone_claims()), R"({"agent_0": "shop"})"_j);
  EXPECT_EQ(get_passed_domains(dir_), (Domains{"base", "shop"}));
}

// The CLI of feature 2 reads the list once feature 1 passes, and writes its copy back, with feature 2 passing, once the
// server has written feature 1's completion; feature 1's turn ends only after that read.
TEST_F(MilestoneTest, ACompletionThatAParallelAgentsStaleCopyUndidIsWrittenBackAndToldOnce) {
  Plan plan(2);
  plan.add_milestone("a", {1});
  plan.add_milestone("b", {2});
  plan.write_to(dir_);
  bring_services_up();
  cli_.once("正在处理 Feature #1",
            test::complete_feature().then(CliTurn().shell("until [ -e copied ]; do sleep 0.02; done")));
  cli_.once("正在处理 Feature #2", CliTurn().shell(R"(list=.delvare/feature-list.json
    until sed -n '/"id": 1,/,/"passes"/p' $list | grep -q '"passes": true'; do sleep 0.02; done
    cp $list copy && touch copied
    until grep -q '"completed_at"' $list; do sleep 0.02; done
    sed '/"id": 2,/,/"passes"/ s/"passes": false/"passes": true/' copy >copy.part && mv copy.part $list)"));

  orchestrator_.start_project_parallel(id_, dir_, {}, 2);
  EXPECT_EQ(outcome(), "completed");
  for (const Json& feature : stored("feature-list.json")) {
    EXPECT_TRUE(feature["passes"] == true && feature["status"] == "completed" && feature.contains("completed_at") &&
                !feature.contains("session_id"))
        << feature;
  }
  EXPECT_THAT(told(), testing::UnorderedElementsAre(1, 2));
}

// The CLI sets `passes` and is finishing its turn when the pause or the stop comes, which ends the session: the
// completion is written back all the same, but nothing more is done until the run goes on.
TEST_F(MilestoneTest, AFeatureThatPassesAsTheRunIsHeldIsCompletedAndItsMilestoneAcceptedWhenTheRunGoesOn) {
  const auto pause = [&] { orchestrator_.pause_project(id_); };
  const auto stop = [&] { orchestrator_.force_stop(id_); };
  const auto serial = [&] { start(); };
  const auto parallel = [&] { orchestrator_.start_project_parallel(id_, dir_, {}, 1); };
  const struct {
    std::function<void()> begin, hold;
    std::string status;
  } cases[] = {
      {serial, pause, "paused"}, {serial, stop, "stopped"}, {parallel, pause, "paused"}, {parallel, stop, "stopped"}};
  int number = 0;
  for (const auto& [begin, hold, status] : cases) {
    SCOPED_TRACE(fmt::format("case {}, {}", ++number, status));
    const std::string finish = fmt::format("finish-{}", number);
    Plan plan(2);
    plan.meta["verification"]["build_command"] = {"false"};  // An after-coder check would want to mend it.
    plan.add_milestone("base", {1});
    plan.write_to(dir_);
    bring_services_up();
    fs::remove(dir_ / ".delvare/milestone-status.json");
    const std::string report = create_bug_report(dir_, {.title = "broken"}).id();
    update_bug_report(dir_, report, {{"feature_id", "1"}});
    cli_.once("正在处理 Feature #1", test::complete_feature().then(CliTurn().silent_until(finish)));

    const std::size_t events = log_.events().size();
    const std::size_t calls = cli_.calls().size();
    begin();
    ASSERT_TRUE(reaches(finish));
    ASSERT_TRUE(log_.wait_for("system_message", calls + 1)) << "so that no message of the CLI is left to interrupt";
    hold();
    cli_.open(finish);
    EXPECT_EQ(outcome(), status);
    const Json feature = stored("feature-list.json")[0];
    EXPECT_EQ(feature["status"], "completed");
    EXPECT_TRUE(feature.contains("completed_at"));
    EXPECT_FALSE(feature.contains("session_id"));
    EXPECT_EQ(last("features_completed")["features"], Json::array({1}));
    EXPECT_EQ(get_bug_report(dir_, report)->status(), "fixed");
    EXPECT_THAT(story(events), AllOf(Not(HasSubstr("valid")), Not(HasSubstr("milestone"))));
    EXPECT_EQ(cli_.calls().size(), calls + 1) << "no further attempt, and no fix session";
    EXPECT_EQ(stored("milestone-status.json")["held_back_domains"], Json::array({"base"})) << "for the resume routes";

    resume();
    EXPECT_EQ(outcome(), "completed");
    EXPECT_EQ(get_passed_domains(dir_), Domains{"base"});
    EXPECT_FALSE(stored("milestone-status.json").contains("held_back_domains"));
    EXPECT_EQ(stored("feature-list.json")[1]["status"], "completed");
  }
}

// A pause that no CLI waits out, or a stop, leaves the run ending; so does a pause that the CLI's turn ended with. A
// start that comes meanwhile begins a new run once that one has ended, the latest start winning, wherever the pause
// came: it is held at its way out here, by a lock that it needs there or by a check that waits.
TEST_F(MilestoneTest, AStartThatComesWhileAPausedRunEndsBeginsANewRunOnceItHasEnded) {
  const std::map<std::string_view, std::function<void()>> starts = {
      {"start", [&] { start(); }},
      {"resume", [&] { resume(); }},
      {"parallel", [&] { orchestrator_.start_project_parallel(id_, dir_, {}, 1); }}};
  enum class Window { between_sessions, check, acceptance, initializer_end };
  const struct {
    std::string_view begin;
    Window window;
    std::vector<std::string_view> then;
  } cases[] = {
      {"start", Window::between_sessions, {"start"}},
      {"resume", Window::between_sessions, {"resume"}},
      {"parallel", Window::between_sessions, {"start", "parallel"}},
      {"start", Window::check, {"resume"}},
      {"start", Window::acceptance, {"parallel", "start"}},
      {"resume", Window::acceptance, {"resume"}},
      {"parallel", Window::acceptance, {"parallel"}},
      {"start", Window::initializer_end, {"start"}},
      {"parallel", Window::initializer_end, {"parallel"}},
  };
  int number = 0;
  for (const auto& [begin, window, then] : cases) {
    SCOPED_TRACE(fmt::format("case {}", ++number));
    const std::string checking = fmt::format("checking-{}", number);
    const std::string checked = fmt::format("checked-{}", number);
    const std::string initializing = fmt::format("initializing-{}", number);
    Plan plan(2);
    plan.add_milestone("base", {1});
    plan.meta["verification"]["test_command"] = {
        "sh", "-c", fmt::format("touch {}; until [ -e {} ]; do sleep 0.01; done", checking, checked)};
    fs::remove_all(dir_ / ".delvare");
    plan.write_to(dir_);
    bring_services_up();
    if (window != Window::check) test::write_file(dir_ / checked, "");
    if (window == Window::initializer_end) {
      fs::remove(dir_ / ".delvare/feature-list.json");
      cli_.once(test::INITIALIZER_SESSION, CliTurn().busy_until(initializing));
      cli_.once(test::INITIALIZER_SESSION, plan.as_turn());
    }
    std::unique_lock<std::recursive_mutex> hold;
    if (window == Window::between_sessions) hold = lock_file(dir_ / ".delvare/dev/stats.json");
    if (window == Window::acceptance) hold = lock_file(milestone_status_path(dir_));
    if (window == Window::initializer_end) hold = lock_file(dir_ / ".gitignore");
    const std::size_t completions = log_.data_of("features_completed").size();
    const std::size_t evaluations = log_.data_of("evaluation_start").size();
    const std::size_t calls = cli_.calls().size();

    starts.at(begin)();
    switch (window) {
      case Window::between_sessions:
        ASSERT_TRUE(log_.wait_for("features_completed", completions + 1));
        break;
      case Window::check:
        ASSERT_TRUE(test::eventually([&] { return files::exists(dir_ / checking); }));
        break;
      case Window::acceptance:
        ASSERT_TRUE(log_.wait_for("evaluation_start", evaluations + 1));
        break;
      case Window::initializer_end:
        ASSERT_TRUE(reaches(initializing));
        break;
    }
    orchestrator_.pause_project(id_);
    if (window == Window::initializer_end) {
      ASSERT_TRUE(test::eventually([&] { return services_.project_states.find(id_)->cli_pids().empty(); }));
    }
    const std::size_t held = log_.events().size();
    for (const std::string_view next : then) starts.at(next)();
    if (window == Window::check) {
      test::write_file(dir_ / checked, "");
    } else {
      hold.unlock();
    }

    ASSERT_TRUE(test::eventually([&] { return status() == "completed"; })) << story(held);
    EXPECT_EQ(outcome(), "completed");
    EXPECT_FALSE(services_.tasks.has_running_task({id_, agent::DEV_TASK})) << "one run after the held one, no more";
    EXPECT_THAT(story(held), AllOf(testing::ContainsRegex("paused (initializing|running)"), EndsWith("completed")));
    EXPECT_EQ(text::contains(story(held), "parallel_mode"), then.back() == "parallel");
    EXPECT_EQ(get_passed_domains(dir_), Domains{"base"});
    for (const Json& feature : stored("feature-list.json")) EXPECT_EQ(feature["passes"], true) << feature;
    EXPECT_EQ(initializers_since(calls), window == Window::initializer_end ? 2 : 0);
  }
}

// A stop ends its run whatever came before it; a start after it begins a new run once the stopped one has ended.
TEST_F(OrchestratorTest, AStopDropsTheStartThatWaitedForTheRunToEndButNotOneThatComesAfterIt) {
  cli_.when(CODING_SESSION, test::complete_feature());
  for (const bool starts_after_stop : {false, true}) {
    SCOPED_TRACE(starts_after_stop ? "a start after the stop" : "a start before the stop");
    Plan(2).write_to(dir_);
    std::unique_lock counting = lock_file(dir_ / ".delvare/dev/stats.json");  // Holds the run between sessions.
    const std::size_t completions = log_.data_of("features_completed").size();
    start();
    ASSERT_TRUE(log_.wait_for("features_completed", completions + 1));
    orchestrator_.pause_project(id_);
    if (!starts_after_stop) resume();
    auto stopping = std::async(std::launch::async, [&] { orchestrator_.force_stop(id_); });
    ASSERT_TRUE(test::eventually([&] { return status() == "stopped"; }));
    if (starts_after_stop) resume();
    counting.unlock();
    stopping.get();

    if (starts_after_stop) {
      ASSERT_TRUE(test::eventually([&] { return status() == "completed"; }));
      EXPECT_EQ(stored("feature-list.json")[1]["passes"], true);
    } else {
      EXPECT_EQ(outcome(), "stopped");
      EXPECT_FALSE(services_.tasks.has_running_task({id_, agent::DEV_TASK}));
      EXPECT_EQ(stored("feature-list.json")[1]["passes"], false);
    }
  }
}

// The user's latest word wins: a pause after the start that waited for the paused run to end leaves it paused.
TEST_F(OrchestratorTest, APauseAfterAStartThatWaitsForTheRunToEndDropsIt) {
  cli_.when(CODING_SESSION, test::complete_feature());
  Plan(2).write_to(dir_);
  std::unique_lock counting = lock_file(dir_ / ".delvare/dev/stats.json");  // Holds the run between sessions.
  start();
  ASSERT_TRUE(log_.wait_for("features_completed"));
  orchestrator_.pause_project(id_);
  resume();
  orchestrator_.pause_project(id_);
  counting.unlock();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_FALSE(services_.tasks.has_running_task({id_, agent::DEV_TASK}));
  EXPECT_EQ(stored("feature-list.json")[1]["passes"], false);
}

// A restart or a deletion makes its own start, or none, once the run has ended.
TEST_F(OrchestratorTest, AStartDuringTheDropOfARunStateBeginsNothing) {
  cli_.when(CODING_SESSION, test::complete_feature());
  Plan(2).write_to(dir_);
  std::unique_lock counting = lock_file(dir_ / ".delvare/dev/stats.json");
  start();
  ASSERT_TRUE(log_.wait_for("features_completed"));
  auto dropping = std::async(std::launch::async, [&] { orchestrator_.drop_run_state(id_, {}); });
  ASSERT_TRUE(test::eventually([&] { return status() == "stopped"; }));
  resume();
  counting.unlock();
  dropping.get();
  EXPECT_FALSE(services_.tasks.has_running_task({id_, agent::DEV_TASK}));
  EXPECT_EQ(stored("feature-list.json")[1]["passes"], false);
  EXPECT_EQ(orchestrator_.get_project_state(id_), std::nullopt);
}

// The review pause is a pause too, but one that the run itself ends: a start that comes during it changes nothing.
TEST_F(MilestoneTest, AStartDuringAReviewChangesNothingAndTheRunGoesOnOnceConfirmed) {
  Plan plan(2);
  plan.add_milestone("base", {1});
  plan.write_to(dir_);
  bring_services_up();
  configure({{"execution_mode", "milestone_review"}});
  start();
  ASSERT_TRUE(test::eventually([&] { return story().ends_with("milestone_checkpoint paused"); }));
  resume();
  orchestrator_.resume_after_milestone(id_);
  EXPECT_EQ(outcome(), "completed");
  EXPECT_FALSE(services_.tasks.has_running_task({id_, agent::DEV_TASK}));
  EXPECT_EQ(std::ranges::count(log_.data_of("status"), Json("running")), 2) << story();
}

// The other agents' CLIs may be writing the list when a review ends: the reviewing agent's session counts all the same,
// and it is the run's own read of the list that ends it.
TEST_F(MilestoneTest, AListDamagedDuringAParallelReviewLeavesTheAgentsSessionCounted) {
  Plan plan(1);
  plan.add_milestone("base", {1});
  plan.write_to(dir_);
  bring_services_up();
  configure({{"execution_mode", "milestone_review"}});
  orchestrator_.start_project_parallel(id_, dir_, {}, 1);
  ASSERT_TRUE(log_.wait_for("milestone_checkpoint"));
  test::write_file(dir_ / ".delvare/feature-list.json", "[{");
  orchestrator_.resume_after_milestone(id_);
  EXPECT_EQ(outcome(), "failed");
  EXPECT_THAT(story(), EndsWith("milestone_checkpoint paused running milestone_resumed error"));
  EXPECT_THAT(json::display(last("error")), StartsWith("JSON 格式错误: "));
  EXPECT_GT(services_.project_states.find(id_)->total_tokens, 0);
}

/// Three agents and three milestones of one feature each, reviewed in the order given. The feature of each milestone
/// after the first ends while the one before it is reviewed, or, where "c" comes first, before the run. Each open
/// feature's session holds at the gate of its milestone.
class ParallelReviewTest : public MilestoneTest, public testing::WithParamInterface<std::string_view> {
 protected:
  static int feature_of(char domain) { return domain - 'a' + 1; }
  static std::string gate(char domain) { return {domain}; }

  ParallelReviewTest() {
    Plan plan(3);
    for (const char domain : ALL) plan.add_milestone(gate(domain), {feature_of(domain)});
    if (order().front() == 'c') plan.feature(3)["passes"] = true;
    plan.write_to(dir_);
    for (const char domain : open()) {
      cli_.once(fmt::format("正在处理 Feature #{}", feature_of(domain)),
                CliTurn().silent_until(gate(domain)).then(test::complete_feature()));
    }
    bring_services_up();
    configure({{"execution_mode", "milestone_review"}});
  }

  std::string_view order() const { return GetParam(); }
  std::string_view open() const { return order().front() == 'c' ? "ab" : ALL; }

  /// Lets the first feature end once every session holds at its gate, before any pause can interrupt one.
  void begin_features() const {
    ASSERT_TRUE(test::eventually(
        [&] { return std::ranges::all_of(open(), [&](char domain) { return cli_.reached(gate(domain)); }); }));
    cli_.open(gate('a'));
  }

  /// Waits for the run to pause for that many reviews, or to end; the domains reviewed so far.
  std::string reviewed_after(std::size_t reviews) const {
    std::string domains;
    EXPECT_TRUE(test::eventually([&] {
      domains.clear();
      for (const Json& checkpoint : log_.data_of("milestone_checkpoint")) {
        domains += json::text(checkpoint, "milestone_domain");
      }
      return (domains.size() == reviews && status() == "paused") ||
             !services_.tasks.has_running_task({id_, agent::DEV_TASK});
    }));
    return domains;
  }

  /// Lets the feature of that milestone end, and waits until its session has.
  void finish_feature_of(char domain) const {
    cli_.open(gate(domain));
    ASSERT_TRUE(test::eventually([&] {
      return std::ranges::any_of(log_.data_of("feature_unlocked"),
                                 [&](const Json& unlocked) { return unlocked["feature_id"] == feature_of(domain); });
    }));
  }

  static constexpr std::string_view ALL = "abc";
};

TEST_P(ParallelReviewTest, EachMilestoneIsReviewedInItsTurnWheneverItsLastFeatureEnded) {
  orchestrator_.start_project_parallel(id_, dir_, {}, 3);
  if (order().front() == 'a') begin_features();
  for (std::size_t review = 1; review <= 3; ++review) {
    ASSERT_EQ(reviewed_after(review), order().substr(0, review));
    const char next = review < 3 ? order()[review] : '\0';
    if (next == 'b' || next == 'c') finish_feature_of(next);
    orchestrator_.resume_after_milestone(id_);
    if (next == 'a') begin_features();
  }
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(get_passed_domains(dir_), (Domains{"a", "b", "c"}));
  EXPECT_EQ(log_.data_of("milestone_resumed").size(), 3U);
  EXPECT_THAT(story(), EndsWith("milestone_resumed features_completed session_end session_start completed completed"));
}

INSTANTIATE_TEST_SUITE_P(Orders, ParallelReviewTest, testing::Values("abc", "acb", "cab"));

// Each feature after the first has passed before the first review, and its CLI ends its turn only while the review
// before its own holds the run.
TEST_F(MilestoneTest, AFeatureThatPassesDuringAParallelReviewIsCompletedAndReviewedInItsTurn) {
  Plan plan(3);
  for (const int id : {1, 2, 3}) plan.add_milestone(std::string(1, static_cast<char>('a' + id - 1)), {id});
  plan.write_to(dir_);
  bring_services_up();
  configure({{"execution_mode", "milestone_review"}});
  cli_.once("正在处理 Feature #1", CliTurn().silent_until("a").then(test::complete_feature()));
  for (const int id : {2, 3}) {
    cli_.once(fmt::format("正在处理 Feature #{}", id),
              test::complete_feature().then(CliTurn().silent_until(fmt::format("end-{}", id))));
  }
  const auto status_of = [&](int id) { return json::text(stored("feature-list.json")[id - 1], "status"); };
  const auto review_holds = [&](std::size_t reviews) {
    return test::eventually(
        [&] { return log_.data_of("milestone_checkpoint").size() == reviews && status() == "paused"; });
  };

  orchestrator_.start_project_parallel(id_, dir_, {}, 3);
  ASSERT_TRUE(reaches("a") && reaches("end-2") && reaches("end-3"));
  ASSERT_TRUE(log_.wait_for("system_message", 3)) << "so that no message of the CLIs is left to interrupt";
  cli_.open("a");
  for (const int id : {2, 3}) {
    ASSERT_TRUE(review_holds(id - 1));
    cli_.open(fmt::format("end-{}", id));
    ASSERT_TRUE(test::eventually([&] { return status_of(id) == "completed"; })) << id;
    orchestrator_.resume_after_milestone(id_);
  }
  ASSERT_TRUE(review_holds(3));
  orchestrator_.resume_after_milestone(id_);
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(get_passed_domains(dir_), (Domains{"a", "b", "c"}));
  for (const int id : {1, 2, 3}) EXPECT_EQ(status_of(id), "completed") << id;
  std::string reviewed;
  for (const Json& checkpoint : log_.data_of("milestone_checkpoint"))
    reviewed += json::text(checkpoint, "milestone_domain");
  EXPECT_EQ(reviewed, "abc");
}

// What a resume or a restart is refused for: a milestone that waits for the user, not for a run to go on.
TEST(MilestoneAwaitingUser, IsTheOneUnderReviewOrOneThatNoRunHeldBack) {
  const Path dir = test::sandbox().add_project().path;
  Plan plan(3);
  for (const int id : {1, 2}) plan.feature(id)["passes"] = true;
  for (const int id : {1, 2, 3}) plan.add_milestone(std::string(1, static_cast<char>('a' + id - 1)), {id});
  plan.write_to(dir);
  const struct {
    Json status;
    bool run_goes_on;
    std::string awaiting;
  } cases[] = {
      {Json::object(), false, "a"},
      {Json::object(), true, ""},
      {R"({"held_back_domains": ["a"]})"_j, false, "b"},
      {R"({"held_back_domains": ["b", "a"]})"_j, false, ""},
      {R"({"pending_review_domain": "b", "held_back_domains": ["a", "b"]})"_j, true, "b"},
      {R"({"passed_domains": ["a"], "pending_review_domain": "a", "held_back_domains": ["b"]})"_j, false, ""},
      {R"({"pending_review_domain": "c", "held_back_domains": "a"})"_j, false, "a"},
  };
  for (const auto& [status, run_goes_on, awaiting] : cases) {
    test::write_json(milestone_status_path(dir), status);
    const auto milestone = get_milestone_awaiting_user(dir, FeatureList::features_of(dir).load(), run_goes_on);
    EXPECT_EQ(milestone ? milestone->domain() : "", awaiting) << status << run_goes_on;
  }

  fs::remove(milestone_status_path(dir));
  hold_back_milestones(dir, {"a", "b"});
  hold_back_milestones(dir, {"b"});
  mark_milestone_passed(dir, "a");
  EXPECT_EQ(test::read_json(milestone_status_path(dir)),
            R"({"passed_domains": ["a"], "pending_review_domain": null, "held_back_domains": ["b"]})"_j);
  mark_milestone_passed(dir, "b");
  EXPECT_EQ(test::read_json(milestone_status_path(dir)),
            R"({"passed_domains": ["a", "b"], "pending_review_domain": null})"_j);
}

class BugQueueTest : public OrchestratorTest {
 protected:
  /// A report that is being fixed, with task 1, and a queued one without a task.
  BugQueueTest() {
    Plan(1).write_to(dir_);
    update_bug_report(dir_, first_, {{"status", "fixing"}, {"feature_id", "1"}});
    set_bug_status(dir_, second_, BugStatus::queued_for_fix);
    store("bug-task-list.json", {{{"id", 1}, {"priority", 1}, {"passes", false}, {"bug_id", first_}},
                                 {{"id", 2}, {"priority", 2}, {"passes", false}, {"error_id", "other"}}});
  }

  std::string status_of(const std::string& bug_id) const { return get_bug_report(dir_, bug_id)->status(); }

  const std::string first_ = create_bug_report(dir_, {.title = "first"}).id();
  const std::string second_ = create_bug_report(dir_, {.title = "second"}).id();
};

TEST_F(BugQueueTest, FixesOneReportAfterTheOther) {
  cli_.when(CODING_SESSION, test::complete_feature());
  orchestrator_.resume_bug_fix(id_, dir_);
  ASSERT_TRUE(log_.wait_for("feature_resume"));
  const std::string one_fix =
      "running bug_fix_start session_start features_completed bug_update session_end session_start completed completed";
  EXPECT_EQ(story(), fmt::format("idle {0} bug_update {0} feature_resume", one_fix));
  EXPECT_EQ(status_of(first_), "fixed");
  EXPECT_EQ(status_of(second_), "fixed");
  EXPECT_EQ(get_bug_report(dir_, second_)->feature_id(), "3");
  EXPECT_EQ(stored("bug-task-list.json")[1]["status"], "pending");
}

TEST_F(BugQueueTest, ACancelledFixMakesWayAndAnIdleOneIsNotCompleted) {
  cli_.next(CliTurn().busy_until("never"));
  cli_.otherwise(CliTurn().usage(0, 0, 0));
  orchestrator_.resume_bug_fix(id_, dir_);
  ASSERT_TRUE(reaches("never"));
  EXPECT_EQ(stored("bug-task-list.json")[1]["status"], "blocked");

  services_.tasks.cancel_task({id_, agent::BUG_FIX_TASK});
  ASSERT_TRUE(log_.wait_for("feature_resume"));
  EXPECT_EQ(status_of(first_), "cancelled");
  EXPECT_EQ(status_of(second_), "fixing");
  EXPECT_EQ(status(), "paused");
}

// A fix alone holds no CLI between its sessions: a resume then has it begin again once the pause has ended it, on the
// report that it left "fixing".
TEST_F(BugQueueTest, AResumeWhileAPauseEndsAFixHasItGoOnOnceItHasEnded) {
  cli_.once(CODING_SESSION, CliTurn().say("Looked."));
  cli_.when(CODING_SESSION, test::complete_feature());
  std::unique_lock counting = lock_file(dir_ / ".delvare/dev/stats.json");  // Holds the fix between its sessions.
  orchestrator_.resume_bug_fix(id_, dir_);
  ASSERT_TRUE(log_.wait_for("process_exited"));
  orchestrator_.pause_project(id_);
  EXPECT_TRUE(orchestrator_.resume_in_place(id_));
  counting.unlock();
  ASSERT_TRUE(log_.wait_for("feature_resume"));
  EXPECT_EQ(status_of(first_), "fixed");
  EXPECT_EQ(status_of(second_), "fixed");
  EXPECT_THAT(story(), HasSubstr("session_end paused running bug_fix_start"));
}

TEST_F(BugQueueTest, APauseAfterTheResumeOfAnEndingFixKeepsItFromGoingOn) {
  cli_.once(CODING_SESSION, CliTurn().say("Looked."));
  cli_.when(CODING_SESSION, test::complete_feature());
  std::unique_lock counting = lock_file(dir_ / ".delvare/dev/stats.json");
  orchestrator_.resume_bug_fix(id_, dir_);
  ASSERT_TRUE(log_.wait_for("process_exited"));
  orchestrator_.pause_project(id_);
  EXPECT_TRUE(orchestrator_.resume_in_place(id_));
  orchestrator_.pause_project(id_);
  counting.unlock();
  ASSERT_TRUE(log_.wait_for("feature_resume"));  // The queue moves on, as after any pause of a fix.
  EXPECT_THAT(story(), Not(HasSubstr("paused running"))) << "the fix stays paused";
}

// The task's CLI has set `passes` when the stop comes: the report is fixed, not cancelled.
TEST_F(BugQueueTest, AStopAsTheTaskPassesLeavesItsReportFixed) {
  cli_.next(test::complete_feature().then(CliTurn().silent_until("finish")));
  cli_.otherwise(CliTurn().usage(0, 0, 0));
  orchestrator_.resume_bug_fix(id_, dir_);
  ASSERT_TRUE(reaches("finish"));
  ASSERT_TRUE(log_.wait_for("system_message")) << "so that no message of the CLI is left to interrupt";
  orchestrator_.force_stop(id_);
  cli_.open("finish");
  ASSERT_TRUE(log_.wait_for("feature_resume"));
  EXPECT_EQ(status_of(first_), "fixed");
  EXPECT_EQ(stored("bug-task-list.json")[0]["status"], "completed");
  EXPECT_EQ(last("features_completed")["features"], Json::array({1}));
}

TEST_F(BugQueueTest, AFeatureFixesOnlyTheReportsThatHaveNoTask) {
  update_bug_report(dir_, second_, {{"feature_id", "1"}});
  cli_.when(CODING_SESSION, test::complete_feature());
  resume();
  EXPECT_EQ(outcome(), "paused");
  EXPECT_EQ(status_of(first_), "fixing");
  EXPECT_EQ(status_of(second_), "fixed");
}

/// A bug fix and a development run at once: feature 1 of the list and task 1 of the bug report, each behind a gate.
class BesideDevelopmentTest : public OrchestratorTest {
 protected:
  static constexpr std::string_view FEATURES = "Feature 列表: `.delvare/feature-list.json`";
  static constexpr std::string_view BUG_TASKS = "Feature 列表: `.delvare/bug-task-list.json`";

  BesideDevelopmentTest() {
    Plan(1).write_to(dir_);
    update_bug_report(dir_, bug_, {{"status", "fixing"}, {"feature_id", "1"}});
    store("bug-task-list.json", {{{"id", 1}, {"priority", 1}, {"passes", false}, {"bug_id", bug_}}});
    cli_.when(FEATURES, CliTurn().busy_until("develop").then(test::complete_feature()));
    cli_.when(BUG_TASKS, CliTurn().busy_until("fix").then(test::complete_feature()));
  }

  void fix() {
    orchestrator_.resume_bug_fix(id_, dir_);
    ASSERT_TRUE(reaches("fix"));
  }
  void develop() {
    resume();
    ASSERT_TRUE(reaches("develop"));
  }
  /// Lets the fix finish, and waits until the queue has been looked at.
  void finish_fix() {
    cli_.open("fix");
    ASSERT_TRUE(log_.wait_for("feature_resume"));
    EXPECT_TRUE(services_.tasks.wait_until_ended({id_, agent::BUG_FIX_TASK}, test::PATIENCE));
    EXPECT_EQ(get_bug_report(dir_, bug_)->status(), "fixed");
    EXPECT_TRUE(stored("bug-task-list.json")[0]["passes"]);
  }

  std::vector<std::string> locks() const {
    std::vector<std::string> names;
    for (const Path& file : files::list(dir_ / ".delvare" / "locks")) names.push_back(to_utf8(file.filename()));
    std::ranges::sort(names);
    return names;
  }
  /// Whether a CLI, or the one that works on that list, has been sent a line that holds the text.
  bool was_sent(std::string_view text, std::string_view list = "") const {
    const std::vector<test::CliCall> calls = cli_.calls();
    return std::ranges::any_of(calls, [&](const test::CliCall& call) {
      const bool works_on_list =
          text::contains(call.system_prompt, list) ||
          std::ranges::any_of(call.prompts, [&](const auto& p) { return text::contains(p, list); });
      return works_on_list &&
             std::ranges::any_of(call.input, [&](const Json& line) { return text::contains(line.dump(), text); });
    });
  }
  bool is_fixing() const { return services_.tasks.has_running_task({id_, agent::BUG_FIX_TASK}); }
  /// What the project's status is, and what a socket that connects now is told first.
  using Shown = std::pair<std::string, std::string>;
  Shown shown() {
    std::string first;
    const auto subscription = services_.event_bus.add_listener(id_, [&](const std::string& frame) {
      if (first.empty()) first = json::text(json::parse(frame), "data");
    });
    return {status(), first};
  }

  ~BesideDevelopmentTest() override {
    EXPECT_THAT(locks(), IsEmpty());
    for (const test::CliCall& call : cli_.calls()) EXPECT_FALSE(os::is_process_running(call.pid)) << call.pid;
  }

  static constexpr std::string_view GO_ON = "请继续之前被中断的工作";
  static constexpr std::string_view INTERRUPT = R"("subtype":"interrupt")";

  const std::string bug_ = create_bug_report(dir_, {.title = "broken"}).id();
};

TEST_F(BesideDevelopmentTest, AFixDuringDevelopmentTakesTheTaskOfTheSameNumber) {
  develop();
  fix();
  EXPECT_EQ(locks(), (std::vector<std::string>{"bug_task_1.lock", "feature_1.lock"}));
  finish_fix();
  EXPECT_EQ(status(), "running");
  cli_.open("develop");
  EXPECT_EQ(outcome(), "completed");
  EXPECT_EQ(last("session_end")["features_completed"], Json::array({1}));
}

TEST_F(BesideDevelopmentTest, DevelopmentDuringAFixTakesTheFeatureOfTheSameNumber) {
  fix();
  develop();
  EXPECT_EQ(locks(), (std::vector<std::string>{"bug_task_1.lock", "feature_1.lock"}));
  finish_fix();
  cli_.open("develop");
  EXPECT_EQ(outcome(), "completed");
}

TEST_F(BesideDevelopmentTest, AFixOutlastsTheDevelopmentRun) {
  fix();
  cli_.open("develop");
  resume();
  EXPECT_EQ(outcome(), "paused");  // The bug task is still open.
  EXPECT_EQ(stored("feature-list.json")[0]["passes"], true);
  finish_fix();
  EXPECT_EQ(status(), "completed");

  // The development run's state took the place of the fix's, and shows what both spent: a session of 120 tokens each,
  // and the development run's idle one, which found the feature done.
  const Json state = *orchestrator_.get_project_state(id_);
  const Json snapshot = projects::get_dev_snapshot(project_, orchestrator_);
  for (const Json& shown : {state, snapshot}) {
    EXPECT_EQ(shown["total_tokens"], 240) << shown;
    EXPECT_EQ(shown["total_sessions"], 3) << shown;
  }
}

TEST_F(BesideDevelopmentTest, AFixLeavesAPausedDevelopmentRunPaused) {
  develop();
  orchestrator_.pause_project(id_);
  const std::size_t announced = log_.data_of("status").size();
  fix();
  EXPECT_EQ(shown(), Shown("paused", "paused"));
  finish_fix();
  EXPECT_EQ(status(), "paused");
  EXPECT_EQ(log_.data_of("status").size(), announced);
  EXPECT_FALSE(was_sent(GO_ON));

  cli_.open("develop");
  ASSERT_TRUE(orchestrator_.resume_in_place(id_));
  EXPECT_EQ(outcome(), "completed");
  EXPECT_TRUE(was_sent(GO_ON));
}

TEST_F(BesideDevelopmentTest, AFixAloneIsHeldAndResumedWithTheProject) {
  fix();
  orchestrator_.pause_project(id_);
  ASSERT_TRUE(test::eventually([&] { return was_sent(INTERRUPT); }));
  EXPECT_EQ(shown(), Shown("paused", "paused"));
  EXPECT_TRUE(os::is_process_running(cli_.calls().back().pid));
  EXPECT_EQ(get_bug_report(dir_, bug_)->status(), "fixing");

  ASSERT_TRUE(orchestrator_.resume_in_place(id_));
  EXPECT_EQ(shown(), Shown("running", "running"));
  finish_fix();
  EXPECT_TRUE(was_sent(GO_ON, BUG_TASKS));
  EXPECT_EQ(status(), "completed");
}

TEST_F(BesideDevelopmentTest, AStopEndsAFixAloneButNotTheOneThatItMakesWayFor) {
  fix();
  EXPECT_EQ(shown(), Shown("running", "running"));
  orchestrator_.force_stop(id_, BUG_FIX_REASON);
  EXPECT_TRUE(is_fixing());
  EXPECT_FALSE(was_sent(INTERRUPT));

  orchestrator_.force_stop(id_);
  EXPECT_FALSE(is_fixing());
  EXPECT_EQ(get_bug_report(dir_, bug_)->status(), "cancelled");
  EXPECT_EQ(last("bug_update"), (Json{{"bug_id", bug_}, {"status", "cancelled"}, {"title", "broken"}}));
  EXPECT_THAT(story(), EndsWith("bug_update feature_resume force_stop stopped"));
  EXPECT_EQ(status(), "stopped");
  EXPECT_FALSE(stored("bug-task-list.json")[0]["passes"]);
}

// The development run's own pause and stop are shown above; here the fix beside it must go on regardless.
TEST_F(BesideDevelopmentTest, APauseOrAStopOfDevelopmentLeavesTheFixBesideItAlone) {
  develop();
  fix();
  orchestrator_.pause_project(id_);
  ASSERT_TRUE(test::eventually([&] { return was_sent(INTERRUPT, FEATURES); }));
  orchestrator_.force_stop(id_);
  EXPECT_EQ(outcome(), "stopped");
  EXPECT_TRUE(is_fixing());
  EXPECT_FALSE(was_sent(INTERRUPT, BUG_TASKS));
  EXPECT_FALSE(orchestrator_.resume_in_place(id_));
  finish_fix();
  EXPECT_EQ(status(), "completed");
  EXPECT_FALSE(stored("feature-list.json")[0]["passes"]);
}

}  // namespace
}  // namespace quorvin::pipeline

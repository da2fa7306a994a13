#include "agent/runner/runner.h"

#include <future>

#include "agent/cli_manager.h"
#include "agent/runner/interactive.h"
#include "agent/runner/launch.h"
#include "core/projects/project_config.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/switchable_control.h"

namespace quorvin::agent {
namespace {

using test::CliTurn;
using Order = RunControl::Order;
using RunMethod = decltype(&CLIAgentRunner::run);

constexpr RunMethod BOTH_RUNS[] = {&CLIAgentRunner::run, &CLIAgentRunner::run_persistent};
/// Leaves a grandchild in a session of its own, as the CLI's Bash tool does.
constexpr const char* LINGER = "setsid sleep 600 & echo $! >grandchild; wait";

CLIAPIError failure_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const CLIAPIError& error) {
    return error;
  }
  return {"none", ""};
}

struct Runner : testing::Test, test::AgentWorld {
  void select_provider(Json instance) {
    config.update([&](core::Settings& settings) {
      settings.selected_custom_id = instance["id"] = fmt::format("p{}", settings.custom_providers.size());
      settings.custom_providers.push_back(instance);
    });
  }

  CLIAgentRunner controlled_runner() {
    return {runtime, {.project_dir = project.path, .on_event = log.callback(), .control = &control}};
  }

  std::future<std::string> start(CLIAgentRunner& runner, RunMethod run) {
    return std::async(std::launch::async, run, &runner, Prompt{.message = "work"}, stop.get_token());
  }

  std::string listed_pids() const { return files::read_text(test::sandbox().data_dir() / "cli_pids.txt"); }

  test::FakeCli cli;
  test::SwitchableControl control;
  std::stop_source stop;
};

TEST_F(Runner, RunsOnceAndResumesItsSession) {
  select_provider({{"model", "claude-x"}, {"api_key", "sk-secret"}, {"base_url", "http://Bedrock.test"}});
  os::set_env("CLAUDECODE", "1");
  os::set_env("IS_SANDBOX", "1");
  const Json by_model =
      R"({"a": {"inputTokens": 1, "cacheReadInputTokens": 2, "outputTokens": 4}, "b": {"inputTokens": 50}})"_j;
  cli.next(CliTurn()
               .print("no message")
               .say("一")
               .tool("Read", {{"path", "a"}}, R"([{"type": "text", "text": "x"}, {"type": "text", "text": "y"}])"_j)
               .say("二")
               .result({{"modelUsage", by_model}}));
  CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = log.callback(), .agent_type = "coder"});

  EXPECT_EQ(runner.run({.system = "be brief", .message = "你好", .tools = {"Read", "Bash"}}, {}), "一二");

  const test::CliCall call = cli.calls().at(0);
  EXPECT_THAT(call.args,
              ElementsAre("--print", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                          "--settings", Not(HasSubstr("sk-secret")), "--system-prompt", "be brief", "--tools",
                          "Read,Bash", "--dangerously-skip-permissions", "--permission-mode", "bypassPermissions"));
  EXPECT_EQ(call.settings,
            R"({"permissions": {"defaultMode": "bypassPermissions"}, "skipDangerousModePermissionPrompt": true,
      "env": {"ANTHROPIC_MODEL": "claude-x", "ANTHROPIC_BASE_URL": "http://Bedrock.test"}})"_j);
  EXPECT_EQ(call.env.at("ANTHROPIC_AUTH_TOKEN"), "sk-secret");
  EXPECT_FALSE(call.env.contains("CLAUDECODE"));
  EXPECT_EQ(call.env.at("IS_SANDBOX"), "1");  // Declaring the machine a throw-away one is the user's choice.
  EXPECT_EQ(call.cwd, project.path);
  EXPECT_THAT(call.prompts, ElementsAre("你好"));

  EXPECT_THAT(log.types(), ElementsAre("agent_start", "process_spawned", "system_message", "turn_start", "agent_text",
                                       "turn_start", "tool_call", "tool_result", "turn_start", "agent_text",
                                       "agent_usage", "agent_stats", "process_exited"));
  EXPECT_EQ(log.events().at(6),
            R"({"type": "tool_call", "data": {"name": "Read", "input": {"path": "a"}, "model": "claude-x",
      "provider": "bedrock", "agent_type": "coder"}, "trace_id": "-", "session_id": "session-1", "window_id": "-",
      "task_type": "coder", "runner_mode": "oneshot", "source": "cli_runner"})"_j);
  EXPECT_THAT(log.data_of("tool_result"), ElementsAre(R"({"result": "x\ny"})"_j));
  EXPECT_EQ(log.data_of("agent_stats").at(0)["input_tokens"], 3);
  EXPECT_EQ(runner.tokens_used(), 7);
  EXPECT_EQ(runner.cost_usd(), 0.01);
  EXPECT_EQ(listed_pids(), "");

  select_provider({{"type", "gemini"}, {"api_key", "g-key"}});
  runner.run({.skip_permissions = false}, {});
  EXPECT_THAT(cli.calls().at(1).args, ElementsAre("--print", "--output-format", "stream-json", "--verbose",
                                                  "--include-partial-messages", "--resume", "session-1"));
  EXPECT_EQ(cli.calls().at(1).env.at("GOOGLE_API_KEY"), "g-key");
}

TEST_F(Runner, PassesInFilesWhatACommandLineCannotHold) {
  select_provider({{"api_key", "sk-secret"}});
  test::write_json(project.path / ".claude/settings.local.json", {{"env", {{"ANTHROPIC_API_KEY", "other"}}}});
  const std::string huge(300'000, 'x');
  cli.next(CliTurn().complain(huge).silent_until("seen"));
  CLIAgentRunner runner(runtime, options());

  auto running = std::async(std::launch::async, [&] { return runner.run({.system = huge, .message = huge}, {}); });
  ASSERT_TRUE(test::eventually([&] { return cli.reached("seen"); }));
  const test::CliCall call = cli.calls().at(0);
  EXPECT_TRUE(test::is_owner_only(*call.option("--settings")));
  EXPECT_EQ(listed_pids(), fmt::format("{}\n", call.pid));
  cli.open("seen");
  running.get();

  EXPECT_EQ(call.settings["env"], R"({"ANTHROPIC_API_KEY": "sk-secret", "ANTHROPIC_AUTH_TOKEN": "sk-secret"})"_j);
  EXPECT_TRUE(call.system_prompt == huge);
  EXPECT_THAT(files::list(os::temp_dir()), IsEmpty());
}

TEST_F(Runner, CountsAReplyOnceAndPricesAResultWithoutACost) {
  const Json block = R"({"type": "assistant", "message": {"id": "m1", "usage": {"input_tokens": 5}}})"_j;
  const Json nameless = R"({"type": "assistant", "message": {"usage": {"output_tokens": 2}}})"_j;
  cli.next(CliTurn().print(block).print(block).print(nameless).print(nameless).result(
      {{"total_cost_usd", nullptr}, {"model", "claude-sonnet-4-6"}}));
  CLIAgentRunner runner(runtime, options());

  runner.run_persistent({}, {});

  const auto usage = log.data_of("agent_usage");
  ASSERT_EQ(usage.size(), 3);
  EXPECT_EQ(usage.at(0)["input_tokens"], 5);
  // The last reply carries what the result counted beyond the replies.
  EXPECT_EQ(usage.at(2)["output_tokens"], 18);
  EXPECT_EQ(runner.cost_usd(), pricing.calculate_cost("claude-sonnet-4-6", {.input = 100, .output = 20}));
}

TEST_F(Runner, PricesOnceWhatItsAnswersUsedBeyondTheirResults) {
  select_provider({{"model", "claude-sonnet-4-6"}});
  // Each reply of the stand-in shows 100 tokens in and 1 out, which the end of its stream makes 20; a result costs a
  // cent, and the stand-in's figure runs on over the results of one process, and of one that resumes its session.
  const double cut_off = pricing.calculate_cost("claude-sonnet-4-6", {.input = 100, .output = 1});
  const double streamed = pricing.calculate_cost("claude-sonnet-4-6", {.input = 100, .output = 20});
  using Meanwhile = std::function<void(const test::EventLog&)>;
  const Meanwhile stop_it = [&](const test::EventLog& events) {
    EXPECT_TRUE(events.wait_for("agent_text"));
    control.current = Order::stop;
  };
  const Meanwhile pause_and_go_on = [&](const test::EventLog& events) {
    EXPECT_TRUE(events.wait_for("agent_text"));
    control.current = Order::pause;
    EXPECT_TRUE(events.wait_for("agent_stats"));
    control.current = Order::proceed;
  };
  const std::vector<RunMethod> both(std::begin(BOTH_RUNS), std::end(BOTH_RUNS));
  const struct {
    const char* what;
    std::vector<RunMethod> runs;
    std::vector<CliTurn> turns;
    Meanwhile meanwhile;
    double cost;
  } cases[] = {
      {"it dies in its answer", both, {CliTurn().say("so far").exit(1)}, nullptr, cut_off},
      {"it is stopped in its answer", both, {CliTurn().say("so far").busy_until("never")}, stop_it, cut_off},
      {"its answer fails, and the next attempt, which resumes its session, comes to its result",
       both,
       {CliTurn().say("so far").api_error(529), CliTurn().say("again")},
       nullptr,
       streamed + streamed},
      {"a pause's result covers the answer before it, and it dies in the next",
       {&CLIAgentRunner::run_persistent},
       {CliTurn().say("one").busy_until("never"), CliTurn().say("two").exit(1)},
       pause_and_go_on,
       0.01 + cut_off},
      {"a pause's result covers the answer before it, and the next result the one after it",
       {&CLIAgentRunner::run_persistent},
       {CliTurn().say("one").busy_until("never"), CliTurn().say("two")},
       pause_and_go_on,
       0.02},
  };
  for (const auto& [what, runs, turns, meanwhile, cost] : cases) {
    for (const RunMethod run : runs) {
      SCOPED_TRACE(fmt::format("{}, {}", what, run == BOTH_RUNS[0] ? "one-shot" : "persistent"));
      for (const CliTurn& turn : turns) cli.next(turn);
      control.current = Order::proceed;
      test::EventLog events;
      CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = events.callback(), .control = &control});
      auto running = start(runner, run);
      if (meanwhile) meanwhile(events);
      running.get();

      EXPECT_NEAR(runner.cost_usd(), cost, 1e-12);
      double recorded = 0;
      for (const Json& stats : events.data_of("agent_stats")) {
        recorded += json::number(stats, "cost_usd");
        EXPECT_EQ(stats["model"], "claude-sonnet-4-6");
      }
      EXPECT_NEAR(recorded, cost, 1e-12);
    }
  }
}

// A CLI that ends by itself keeps its figure for the session, which the next one that resumes it begins with.
TEST_F(Runner, CountsOnlyItsOwnCallsWhereItResumesASessionWhoseCostTheCliKept) {
  select_provider({{"model", "claude-sonnet-4-6"}});
  const double streamed = pricing.calculate_cost("claude-sonnet-4-6", {.input = 100, .output = 20});
  for (const RunMethod run : BOTH_RUNS) {
    SCOPED_TRACE(run == BOTH_RUNS[0] ? "one-shot" : "persistent");
    test::EventLog events;
    CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = events.callback()});
    start(runner, run).get();
    EXPECT_EQ(runner.cost_usd(), 0.01);

    start(runner, run).get();

    EXPECT_EQ(cli.calls().back().option("--resume"), runner.session_id());
    EXPECT_NEAR(runner.cost_usd(), streamed, 1e-12);
    ASSERT_EQ(events.data_of("agent_stats").size(), 2);
    EXPECT_NEAR(json::number(events.data_of("agent_stats")[1], "cost_usd"), streamed, 1e-12);
  }
}

TEST_F(Runner, TellsTheExitStatusOfAChildThatEndsByItself) {
  for (const RunMethod run : BOTH_RUNS) {
    CLIAgentRunner runner(runtime, options());
    start(runner, run).get();
  }
  const auto exited = log.data_of("process_exited");
  ASSERT_EQ(exited.size(), 2);
  for (const Json& data : exited) EXPECT_EQ(data["return_code"], 0);
}

TEST_F(Runner, CountsEachCallOnceWhereverTheCliLeavesItsEnd) {
  const auto reply = [](const char* id, int input, const Json& caller = nullptr) {
    return Json{{"type", "assistant"},
                {"parent_tool_use_id", caller},
                {"message", {{"id", id}, {"usage", {{"input_tokens", input}, {"output_tokens", 1}}}}}};
  };
  const auto stream_end = [](int output, const Json& caller = nullptr) {
    return Json{{"type", "stream_event"},
                {"parent_tool_use_id", caller},
                {"event", {{"type", "message_delta"}, {"usage", {{"output_tokens", output}}}}}};
  };
  const auto caller_result = [](const char* caller) {
    return Json{{"type", "user"},
                {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", caller}, {"content", "done"}}}}}}};
  };
  const auto agent_done = [](const char* caller) {
    return Json{{"type", "system"}, {"subtype", "task_notification"}, {"tool_use_id", caller}, {"status", "completed"}};
  };
  const auto result = [](const Json& usage, int all_output = 0) {
    Json result = {{"type", "result"},
                   {"usage", usage},
                   {"modelUsage", {{"claude-x", {{"inputTokens", 44}, {"outputTokens", all_output}}}}}};
    if (usage.is_null()) result.erase("usage");
    return result;
  };
  const struct {
    const char* what;
    std::vector<Json> lines;
    Json last_result;
    std::vector<std::int64_t> outputs;
    std::int64_t tokens_used;
  } cases[] = {
      {"the next turn's call is printed before this turn's result, which counts neither it nor the agent's call; a "
       "turn's last call is cut off before its stream's end, and an agent's follows it",
       {reply("m1", 11), stream_end(30), reply("s1", 7, "agent"), reply("m2", 13), stream_end(50), reply("m3", 13),
        stream_end(50), result({{"output_tokens", 80}}, 200), result({{"output_tokens", 50}}, 200), reply("m4", 5),
        reply("s2", 3, "agent")},
       result({{"input_tokens", 5}, {"output_tokens", 20}}, 222),
       {30, 50, 50, 1, 20, 1},
       44 + 222},
      {"two agents' calls interleave with each other and with the main conversation's, and one agent's next call "
       "begins before the end of its first",
       {reply("m1", 11), reply("a1", 7, "a"), reply("b1", 9, "b"), stream_end(30), stream_end(100, "a"),
        reply("b2", 9, "b"), stream_end(200, "b")},
       result({{"input_tokens", 11}, {"output_tokens", 30}}, 30),
       {30, 100, 1, 200},
       44 + 30},
      {"one agent ends with its caller's result, another with the CLI's note that its task is done, both before the "
       "main conversation's call",
       {reply("m1", 11), reply("a1", 7, "a"), reply("b1", 9, "b"), caller_result("a"), agent_done("b"), stream_end(30)},
       result({{"input_tokens", 11}, {"output_tokens", 30}}, 30),
       {1, 1, 30},
       44 + 30},
      {"a result without a usage comes between two turns, the second of which is cut off",
       {reply("m1", 11), stream_end(40), result(nullptr), reply("m2", 13)},
       result({{"input_tokens", 13}, {"output_tokens", 20}}, 60),
       {40, 20},
       44 + 60},
  };
  for (const auto& [what, lines, last_result, outputs, tokens_used] : cases) {
    SCOPED_TRACE(what);
    CliTurn turn;
    for (const Json& line : lines) turn.print(line);
    cli.next(turn.result(last_result));
    test::EventLog events;
    CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = events.callback()});

    runner.run({.message = "Work"}, {});

    std::vector<std::int64_t> reported;
    for (const Json& usage : events.data_of("agent_usage")) reported.push_back(json::integer(usage, "output_tokens"));
    EXPECT_EQ(reported, outputs);
    EXPECT_EQ(runner.tokens_used(), tokens_used);
  }
}

TEST_F(Runner, TellsFailuresApartAndRetriesThePassingOnes) {
  CliTurn denied;
  for (int i = 0; i < 5; ++i) denied.tool("Write", Json::object(), "This requires approval");
  const struct {
    CliTurn turn;
    std::string type;
    std::string message;
    int retried = 0;
  } cases[] = {
      {CliTurn().complain("Service Unavailable").exit(1), "upstream_error", "模型服务暂时不可用（上游错误），正在重试",
       5},
      {CliTurn().complain(R"({"error": {"type": "overloaded_error", "message": "busy"}})").exit(1), "overloaded_error",
       "busy"},
      {CliTurn().complain(R"({"message": "no credit"})").exit(2), "insufficient_funds", "no credit"},
      {CliTurn().say("a").api_error(401, "refused"), "invalid_key", "refused"},
      {CliTurn().result({{"is_error", true}, {"duration_api_ms", 0}}), "api_error",
       "CLI API 请求失败（可能是 API 密钥耗尽或代理服务不可用）", 5},
      {CliTurn().print({{"type", "error"}, {"error", {{"code", "odd"}}}}), "odd", "Unknown error"},
      {denied.hang(), "permission_error", "CLI 权限跳过未生效（--dangerously-skip-permissions）"},
      {CliTurn().say("a").exit(1), "none"},
      {CliTurn().result({{"is_error", true}}), "none"},
  };
  for (const RunMethod run : BOTH_RUNS) {
    for (const auto& [turn, type, message, retried] : cases) {
      cli.otherwise(turn);
      CLIAgentRunner runner(runtime, options());
      const CLIAPIError error = failure_of([&] { start(runner, run).get(); });
      EXPECT_EQ(error.error_type, type);
      EXPECT_THAT(error.message, StartsWith(message));
      EXPECT_EQ(error.retried, retried) << type;
    }
  }
  EXPECT_EQ(log.data_of("api_retry").at(4)["attempt"], 5);
  EXPECT_EQ(log.data_of("process_exited").size(), cli.calls().size());
  EXPECT_THAT(log.data_of("agent_text"), Not(Contains(R"({"text": "refused"})"_j)));
}

TEST_F(Runner, GivesUpAtOnceWhenTheCliRefusesToSkipPermissionsForRoot) {
  cli.otherwise(CliTurn().refuse_root());
  const auto refused = testing::ThrowsMessage<CliRefused>(
      "The Claude CLI refuses to skip permissions as root: start Quorvin as a normal user, or, on a throw-away "
      "machine, with IS_SANDBOX=1.");
  for (const RunMethod run : BOTH_RUNS) {
    CLIAgentRunner runner(runtime, options());
    EXPECT_THAT([&] { start(runner, run).get(); }, refused);
  }
  InteractiveSession session(runtime, options());
  session.start_interactive("");
  EXPECT_THAT([&] { session.send_interactive_message("one"); }, refused);
  EXPECT_THAT([&] { session.send_message_nowait("two"); }, refused);
  EXPECT_THAT(session.why_no_child(), HasSubstr("IS_SANDBOX=1"));

  ASSERT_EQ(cli.calls().size(), 3);
  for (const auto& call : cli.calls()) EXPECT_FALSE(call.env.contains("IS_SANDBOX")) << "which only the user sets";
  EXPECT_THAT(log.data_of("api_retry"), IsEmpty());
  const auto errors = log.data_of("error");
  ASSERT_EQ(errors.size(), 2);
  for (const Json& error : errors) EXPECT_THAT(json::text(error, "message"), HasSubstr("IS_SANDBOX=1"));
}

TEST(RootWarning, IsForRootUnlessTheMachineIsDeclaredThrowAway) {
  const struct {
    bool root;
    os::Environment environment;
    bool warned;
  } cases[] = {
      {true, {}, true},
      {true, {{"IS_SANDBOX", "true"}}, true},
      {true, {{"IS_SANDBOX", "1"}}, false},
      {false, {}, false},
  };
  for (const auto& [root, environment, warned] : cases) {
    const auto warning = root_warning(environment, root);
    EXPECT_EQ(warning.has_value(), warned);
    EXPECT_THAT(warning.value_or("start Quorvin as a normal user"), HasSubstr("start Quorvin as a normal user"));
  }
}

TEST_F(Runner, StartsAfreshWhenItsSessionIsUnknown) {
  cli.next(CliTurn().complain("No conversation found with session ID: 401").exit(1));
  CLIAgentRunner runner(runtime, {.project_dir = project.path, .session_id = "401"});

  EXPECT_EQ(runner.run({}, {}), "ok");
  EXPECT_FALSE(cli.calls().at(1).has("--resume"));
}

TEST_F(Runner, LeavesNoDescendantHoweverItIsStopped) {
  cli.otherwise(CliTurn().say("so far").shell(LINGER));
  const auto expect_stop = [&](RunMethod run, const std::function<void()>& stop_it) {
    const std::size_t said = log.data_of("turn_start").size();
    CLIAgentRunner runner = controlled_runner();
    auto running = start(runner, run);
    const int grandchild = test::await_pid_in(project.path / "grandchild");
    EXPECT_TRUE(log.wait_for("turn_start", said + 1));
    stop_it();
    EXPECT_EQ(running.get(), "so far");
    EXPECT_TRUE(runner.was_stopped());
    EXPECT_TRUE(test::ends(grandchild));
    EXPECT_EQ(control.children, 0);
    fs::remove(project.path / "grandchild");
    control.current = Order::proceed;
    stop = {};
  };

  for (const RunMethod run : BOTH_RUNS) {
    expect_stop(run, [&] { stop.request_stop(); });
    expect_stop(run, [&] { control.current = Order::stop; });
  }
  expect_stop(&CLIAgentRunner::run, [&] { control.current = Order::pause; });
  expect_stop(&CLIAgentRunner::run, [&] { shutdown.request_stop(); });
}

TEST_F(Runner, TellsOfACliThatEndsBeforeItsResultAndEndsWhatItLeftRunning) {
  const char* leave = "setsid sleep 600 >/dev/null 2>&1 & echo $! >grandchild";
  const struct {
    CliTurn turn;
    std::optional<int> told_status;
    std::string last_words;
  } cases[] = {
      {CliTurn().say("so far").shell(leave), std::nullopt},
      {CliTurn().say("so far").shell(leave).shell("kill -9 $PPID"), -9},
      {CliTurn().say("so far").shell(leave).complain("out of memory\n").shell("kill -9 $PPID"), -9, "out of memory"},
      {CliTurn().say("so far").shell(leave).exit(0), 0},
  };
  for (const auto& [turn, told_status, last_words] : cases) {
    SCOPED_TRACE(told_status.value_or(1));
    cli.next(turn);
    const std::size_t errors = log.data_of("error").size();
    CLIAgentRunner runner(runtime, options());

    EXPECT_EQ(start(runner, &CLIAgentRunner::run_persistent).get(), "so far");

    EXPECT_TRUE(test::ends(test::await_pid_in(project.path / "grandchild")));
    fs::remove(project.path / "grandchild");
    ASSERT_EQ(runner.unexpected_end().has_value(), told_status.has_value());
    if (!told_status) continue;
    EXPECT_EQ(runner.unexpected_end()->exit_code, *told_status);
    EXPECT_EQ(runner.unexpected_end()->last_words, last_words);
    const auto told = log.data_of("error");
    ASSERT_EQ(told.size(), errors + 1);
    EXPECT_EQ(told.back()["message"], runner.unexpected_end()->message());
    EXPECT_EQ(told.back()["exit_code"], *told_status);
  }
}

TEST_F(Runner, NotesAStopOnlyWhenItCutsTheOutputOff) {
  const auto said_until_stopped = [&](CliTurn turn, const char* gate) {
    cli.next(turn.silent_until(gate));
    control.current = Order::proceed;
    std::string said;
    CLIAgentRunner runner = controlled_runner();
    runner.set_on_event([&](const Json& event) {
      if (event["type"] != "agent_text") return;
      said += json::text(event["data"], "text");
      EXPECT_TRUE(test::eventually([&] { return cli.reached(gate); }));
      control.current = Order::stop;
    });
    runner.run({}, {});
    return said;
  };

  EXPECT_EQ(said_until_stopped(CliTurn().say("a"), "one"), "a");
  EXPECT_EQ(said_until_stopped(CliTurn().say("a").say("b"), "two"), "a\n\n[用户已停止执行]");
}

TEST_F(Runner, MakesNoFurtherAttemptAfterAStop) {
  runtime.retry_delays = {1h};
  cli.otherwise(CliTurn().say("a").api_error(429));
  CLIAgentRunner runner = controlled_runner();
  auto running = start(runner, &CLIAgentRunner::run_persistent);
  ASSERT_TRUE(log.wait_for("api_retry"));

  control.current = Order::stop;

  EXPECT_EQ(running.get(), "a");
  EXPECT_EQ(cli.calls().size(), 1);
}

TEST_F(Runner, HoldsItsChildThroughPausesUntilItIsStopped) {
  cli.next(CliTurn().say("one ").print({{"type", "permission_request"}, {"request_id", "r"}}).busy_until("never"));
  cli.next(CliTurn().say("two").busy_until("never"));
  CLIAgentRunner runner = controlled_runner();
  auto running = start(runner, &CLIAgentRunner::run_persistent);

  for (const int turn : {1, 2}) {
    control.current = Order::proceed;
    ASSERT_TRUE(log.wait_for("agent_text", turn));
    control.current = Order::pause;
    ASSERT_TRUE(log.wait_for("agent_stats", turn));
    EXPECT_TRUE(runner.is_process_alive());
  }
  control.current = Order::stop;

  EXPECT_EQ(running.get(), "one two");
  EXPECT_THAT(cli.prompts(), ElementsAre("work", "请继续之前被中断的工作"));
  const auto input = cli.calls().at(0).input;
  EXPECT_EQ(input.at(2), R"({"type": "permission_response", "request_id": "r", "subtype": "success",
      "response": {"updated_input": null, "permission_updates": []}})"_j);
  EXPECT_THAT(json::text(input.at(3), "request_id"), StartsWith("req_2_"));
  EXPECT_FALSE(runner.is_process_alive());
}

TEST_F(Runner, CompletesWhenAPauseMeetsTheResult) {
  cli.next(CliTurn().say("done").silent_until("paused"));
  CLIAgentRunner runner = controlled_runner();
  auto running = start(runner, &CLIAgentRunner::run_persistent);
  ASSERT_TRUE(log.wait_for("agent_text"));

  control.current = Order::pause;
  cli.open("paused");

  EXPECT_EQ(running.get(), "done");
  EXPECT_EQ(runner.tokens_used(), 120);
}

TEST_F(Runner, ReportsOfAPausedAnswerOnlyTheCallsThatRanAllTheSame) {
  const std::string rejected = "The user doesn't want to proceed with this tool use.";
  const std::string interrupted = "[Request interrupted by user for tool use]";
  const auto ended = [](const char* how) { return Json{{"non_execution_kind", "user-rejected"}, {"call_ended", how}}; };
  const struct {
    const char* name;
    Json result;
    Json note;  ///< What the CLI notes of the call beside its result.
    bool ran;
  } calls[] = {
      {"Write", {{"content", "written"}}, Json::object(), true},
      {"Bash", {{"is_error", true}, {"content", "Exit code 2\nno such file"}}, Json::object(), true},
      {"Edit", {{"is_error", true}, {"content", rejected}}, ended("stopped_during_run"), true},
      {"Read", {{"is_error", true}, {"content", rejected}}, ended("stopped_before_run"), false},
      {"Glob", {{"is_error", true}, {"content", rejected}}, {{"non_execution_kind", "user-rejected"}}, false},
      {"Grep", {{"is_error", true}, {"content", interrupted}}, Json::object(), false},
      {"Task", {{"is_error", true}, {"content", {{{"type", "text"}, {"text", interrupted}}}}}, Json::object(), false},
  };
  CliTurn turn = CliTurn().say("before ").silent_until("paused").say("cut ");
  std::vector<std::string> ran;
  std::vector<Json> ran_results;
  for (const auto& [name, result, note, has_run] : calls) {
    Json block = {{"type", "tool_result"}, {"tool_use_id", name}};
    block.update(result);
    Json meta = {{"id", name}};
    meta.update(note);
    turn.print(
            {{"type", "assistant"}, {"message", {{"content", {{{"type", "tool_use"}, {"id", name}, {"name", name}}}}}}})
        .print({{"type", "user"}, {"message", {{"content", {block}}}}, {"tool_result_meta", {meta}}});
    if (!has_run) continue;
    ran.emplace_back(name);
    ran_results.push_back(result["content"]);
  }
  cli.next(turn.busy_until("never"));
  cli.next(CliTurn().say("after"));
  CLIAgentRunner runner = controlled_runner();
  auto running = start(runner, &CLIAgentRunner::run_persistent);
  ASSERT_TRUE(log.wait_for("agent_text"));

  control.current = Order::pause;
  cli.open("paused");
  ASSERT_TRUE(log.wait_for("agent_stats"));
  control.current = Order::proceed;

  EXPECT_EQ(running.get(), "before after");
  std::vector<std::string> reported;
  for (const Json& call : log.data_of("tool_call")) reported.push_back(json::text(call, "name"));
  EXPECT_EQ(reported, ran);
  std::vector<Json> results;
  for (const Json& result : log.data_of("tool_result")) results.push_back(result["content"]);
  EXPECT_EQ(results, ran_results);
}

using Interactive = Runner;

TEST_F(Interactive, KeepsOneChildForAllTurnsAndSumsThem) {
  cli.next(
      CliTurn()
          .print(
              R"({"type": "assistant", "message": {"content": [{"type": "tool_use", "id": "a", "name": "A"}, {"type": "tool_use", "id": "b", "name": "B"}]}})"_j)
          .print(
              R"({"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "b", "content": [1]}, {"type": "tool_result", "tool_use_id": "a", "content": "x"}]}})"_j)
          .say("first")
          .usage(10, 1, 0.25));
  cli.next(CliTurn().say("lost").tool("Lost").print({{"type", "error"}, {"error", {{"type", "odd"}}}}).hang());
  cli.next(CliTurn().say("third 😀").usage(10, 1, 0.5));
  InteractiveSession session(runtime, options());
  EXPECT_THROW(session.send_message_nowait("early"), std::runtime_error);
  session.start_interactive("system", {"Read"});
  session.start_interactive("other");

  EXPECT_EQ(session.send_interactive_message("一 😀"), "first");
  EXPECT_EQ(log.data_of("turn_complete").at(0), R"({"text": "first", "session_id": "session-1", "tool_calls": [
      {"name": "A", "input": {}, "result": "x"}, {"name": "B", "input": {}, "result": "[1]"}]})"_j);
  EXPECT_EQ(failure_of([&] { session.send_interactive_message("2"); }).error_type, "odd");
  session.cancel_interactive();
  ASSERT_TRUE(log.wait_for("turn_complete", 2));
  EXPECT_EQ(log.data_of("turn_complete").at(1), R"({"text": "", "session_id": "session-1", "tool_calls": []})"_j);
  EXPECT_EQ(session.send_interactive_message("3"), "third 😀");

  EXPECT_EQ(log.data_of("agent_stats").back()["cost_usd"], 0.5);
  EXPECT_DOUBLE_EQ(session.cost_usd(), 0.76);
  EXPECT_FALSE(session.is_processing());
  EXPECT_EQ(session.stop_interactive(), "session-1");
  EXPECT_EQ(listed_pids(), "");
  EXPECT_THAT(cli.calls().at(0).prompts, ElementsAre("一 😀", "2", "3"));
  EXPECT_EQ(cli.calls().at(0).option("--allowedTools"), "Read");
}

TEST_F(Interactive, PricesATurnThatTheEndOfItsChildCutsShort) {
  select_provider({{"model", "claude-sonnet-4-6"}});
  cli.next(CliTurn().say("first"));
  // Dies in its answer. One that a stop ends may still print the turn's result, once its input has closed.
  cli.next(CliTurn().say("partial").exit(1));
  InteractiveSession session(runtime, options());
  session.start_interactive("");
  EXPECT_EQ(session.send_interactive_message("one"), "first");

  EXPECT_EQ(session.send_interactive_message("two"), "");

  const auto stats = log.data_of("agent_stats");
  ASSERT_EQ(stats.size(), 2);
  const double cut_off = pricing.calculate_cost("claude-sonnet-4-6", {.input = 100, .output = 1});
  EXPECT_EQ(stats[1]["cost_usd"], cut_off);
  EXPECT_DOUBLE_EQ(session.cost_usd(), 0.01 + cut_off);
}

TEST_F(Interactive, CarriesNothingOfAFailedTurnIntoTheNext) {
  const Json remark = R"({"type": "assistant",
      "message": {"model": "<synthetic>", "content": [{"type": "text", "text": "API Error"}]}})"_j;
  cli.next(CliTurn().say("half").print(remark).print({{"type", "error"}, {"error", "down"}}).silent_until("failed"));
  InteractiveSession session(runtime, options());
  session.start_interactive("");

  EXPECT_EQ(failure_of([&] { session.send_interactive_message("one"); }).message, "down");
  cli.open("failed");

  ASSERT_TRUE(log.wait_for("turn_complete"));
  EXPECT_EQ(log.data_of("turn_complete").at(0)["text"], "");
}

TEST_F(Interactive, LetsATurnBeWatchedInterruptedOrCutOff) {
  cli.next(CliTurn().say("partial").hang());
  cli.next(CliTurn().silent_until("second"));
  InteractiveSession session(runtime, options());
  session.start_interactive("");

  session.send_interactive_message("slow", 1ms);
  ASSERT_TRUE(log.wait_for("agent_text", 2));
  EXPECT_THAT(log.data_of("agent_text"), Contains(R"({"text": "\n\n[回复超时]"})"_j));
  session.between_events([](const auto& turn) { EXPECT_EQ(turn.value().text, "partial"); });

  session.interrupt_and_send("instead");
  EXPECT_EQ(log.data_of("turn_complete").at(0)["text"], "partial");
  EXPECT_TRUE(session.is_processing());

  auto waiting = std::async(std::launch::async, [&] { return session.send_interactive_message("queued"); });
  ASSERT_TRUE(test::eventually([&] { return cli.prompts().size() == 3; }));
  shutdown.request_stop();
  EXPECT_EQ(waiting.get(), "");
  EXPECT_FALSE(session.is_process_alive());
}

using CliManager = Runner;

TEST_F(CliManager, ContinuesOneConversationAtATimeUntilTheProviderChanges) {
  CLIManager manager(runtime);
  const auto ask = [&](const std::optional<std::string>& key) {
    manager.get_project_cli(project.path, key, {}, {})->run({}, {});
    return cli.calls().back().option("--resume");
  };
  auto held = manager.get_project_cli(project.path, "key", {}, {});
  auto queued = std::async(std::launch::async, ask, "key");
  held->run({}, {});
  stop.request_stop();
  EXPECT_NE(manager.get_project_cli(project.path, "key", {}, stop.get_token()), held);
  held.reset();

  EXPECT_EQ(queued.get(), "session-1");
  EXPECT_EQ(ask(std::nullopt), std::nullopt);
  core::ProjectConfig(project.path).set_provider_instance_id("another");
  EXPECT_EQ(ask("key"), std::nullopt);
}

}  // namespace
}  // namespace quorvin::agent

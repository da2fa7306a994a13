#include "support/real_cli.h"

#include <future>

#include "agent/runner/interactive.h"
#include "agent/runner/runner.h"
#include "core/settings/cli_settings.h"
#include "os/platform.h"
#include "os/process.h"
#include "support/agent_world.h"
#include "support/scripted_model.h"
#include "support/switchable_control.h"

namespace quorvin::agent {
namespace {

using test::ModelAnswer;

ModelAnswer bash(std::string_view command) {
  return ModelAnswer::tool_use("Bash", {{"command", command}});
}

/// A call whose output of 300 tokens ends in two tool calls, and one of 50 that sums up.
std::vector<ModelAnswer> write_then_read(const Path& file) {
  ModelAnswer calls = ModelAnswer::text("Writing. ")
                          .and_tool_use("Write", {{"file_path", file}, {"content", "x"}})
                          .and_tool_use("Read", {{"file_path", file}});
  calls.usage = {{"input_tokens", 100}, {"output_tokens", 300}};
  ModelAnswer summary = ModelAnswer::text("Done.");
  summary.usage = {{"input_tokens", 200}, {"output_tokens", 50}};
  return {calls, summary};
}

std::int64_t sum_of(const std::vector<Json>& events, const char* key) {
  std::int64_t sum = 0;
  for (const Json& data : events) sum += json::integer(data, key);
  return sum;
}

struct RealCli : testing::Test, test::AgentWorld {
  RealCli() {
    test::use_real_cli();
    model.select_in(config);
  }

  std::string last_request() const { return json::compact(model.bodies().back()); }

  test::ScriptedModel model;
};

TEST_F(RealCli, WritesAFileWithTheProvidersKeyAndALongSystemPrompt) {
  test::write_json(core::get_cli_settings_path(), {{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-another-account"}}}});
  model.enqueue(ModelAnswer::text("Writing. ")
                    .and_tool_use("Write", {{"file_path", project.path / "a.txt"}, {"content", "你好"}}));
  model.enqueue(ModelAnswer::text("Done."));
  CLIAgentRunner runner(runtime, options());

  EXPECT_EQ(runner.run({.system = std::string(140'000, '.') + "The end.", .message = "Write", .tools = {"Write"}}, {}),
            "Writing. Done.");

  EXPECT_EQ(files::read_text(project.path / "a.txt"), "你好");
  EXPECT_TRUE(last_request().find("The end.") != std::string::npos);
  EXPECT_THAT(model.requests().back().headers.get("authorization").value_or(""), EndsWith(test::ScriptedModel::KEY));
  EXPECT_EQ(log.data_of("agent_usage").size(), 2);
  EXPECT_EQ(runner.tokens_used(), 30);
}

TEST_F(RealCli, PausesBeforeItsFirstAnswerAndResumes) {
  std::atomic<bool> resumed = false;
  // A pause that reaches the CLI before it has called the model ends the turn at once, and the call is made all the
  // same: the turn then needs no continuation.
  std::atomic<bool> called_before_the_pause_took = false;
  const test::ScriptedModel slow([&](const Json&) {
    if (log.data_of("agent_stats").empty()) called_before_the_pause_took = true;
    EXPECT_TRUE(test::eventually([&] { return resumed.load(); }));
    return ModelAnswer::text("Finished.");
  });
  slow.select_in(config);
  test::SwitchableControl control;
  control.current = RunControl::Order::pause;
  CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = log.callback(), .control = &control});
  auto running = std::async(std::launch::async, [&] { return runner.run_persistent({.message = "Work"}, {}); });

  EXPECT_TRUE(log.wait_for("agent_stats"));
  resumed = true;
  control.current = RunControl::Order::proceed;

  EXPECT_EQ(running.get(), "Finished.");
  if (called_before_the_pause_took) {
    EXPECT_THAT(json::compact(slow.bodies().back()["messages"]), HasSubstr("请继续之前被中断的工作"));
  }
  EXPECT_EQ(log.data_of("process_spawned").size(), 1);
  EXPECT_THAT(log.data_of("error"), IsEmpty());
}

TEST_F(RealCli, ChatsForTwoTurnsAndResumesLater) {
  for (const char* answer : {"One.", "Two.", "Three."}) model.enqueue(ModelAnswer::text(answer));
  InteractiveSession session(runtime, options());
  session.start_interactive("Chat");
  EXPECT_EQ(session.send_interactive_message("Remember 紫色"), "One.");
  EXPECT_EQ(session.send_interactive_message("More"), "Two.");
  const auto stats = log.data_of("agent_stats");
  EXPECT_NEAR(json::number(stats.at(1), "cost_usd"), json::number(stats.at(0), "cost_usd"), 1e-9);
  // The CLI does not promise that its transcript is written by the time of the result.
  ASSERT_TRUE(test::eventually([] {
    return std::ranges::any_of(
        files::list_recursively(test::sandbox().home() / ".claude/projects"),
        [](const Path& file) { return files::read_text(file).find("Two.") != std::string::npos; });
  }));

  InteractiveSession later(runtime, {.project_dir = project.path, .session_id = session.stop_interactive()});
  later.start_interactive("Chat");
  EXPECT_EQ(later.send_interactive_message("Again"), "Three.");
  EXPECT_TRUE(last_request().find("Remember 紫色") != std::string::npos);
}

TEST_F(RealCli, AStopEndsItsBashCommand) {
  model.enqueue(bash("echo $$ >shell; exec tail -f /dev/null"));
  std::stop_source stop;
  CLIAgentRunner runner(runtime, options());
  auto running =
      std::async(std::launch::async, [&] { return runner.run_persistent({.message = "Wait"}, stop.get_token()); });
  const int shell = test::await_pid_in(project.path / "shell");

  stop.request_stop();

  running.get();
  EXPECT_TRUE(test::ends(shell));
}

TEST_F(RealCli, AStopEndsWhatItsBashCommandDetachedAndLeavesAnotherProjectsRun) {
  // The file appears once the subshell has ended: what it started has no parent in the CLI's tree then, and leads a
  // session of its own.
  const auto detaching = bash(
      "(setsid sh -c 'echo $$ >detached.part; exec sleep 600' >/dev/null 2>&1 &);"
      " until [ -s detached.part ]; do sleep 0.01; done; mv detached.part detached; tail -f /dev/null");
  model.enqueue(detaching);
  model.enqueue(detaching);
  const core::Project other = test::sandbox().add_project();
  std::stop_source stop, other_stop;
  CLIAgentRunner runner(runtime, options()), other_runner(runtime, {.project_dir = other.path});
  auto running =
      std::async(std::launch::async, [&] { return runner.run_persistent({.message = "Serve"}, stop.get_token()); });
  auto other_running = std::async(
      std::launch::async, [&] { return other_runner.run_persistent({.message = "Serve"}, other_stop.get_token()); });
  const int detached = test::await_pid_in(project.path / "detached");
  const int other_detached = test::await_pid_in(other.path / "detached");

  stop.request_stop();

  running.get();
  EXPECT_TRUE(test::ends(detached));
  EXPECT_TRUE(os::is_process_running(other_detached));
  EXPECT_TRUE(other_runner.is_process_alive());
  other_stop.request_stop();
  other_running.get();
  EXPECT_TRUE(test::ends(other_detached));
}

TEST_F(RealCli, AKeyThatIsRejectedInMidRunFailsIt) {
  model.enqueue(bash("true"));
  for (int i = 0; i < 3; ++i) model.enqueue(ModelAnswer::error(401));
  try {
    CLIAgentRunner(runtime, options()).run({.message = "Work"}, {});
    ADD_FAILURE() << "it was taken for a success";
  } catch (const CLIAPIError& error) {
    EXPECT_EQ(error.error_type, "invalid_key");
  }
  EXPECT_THAT(log.data_of("agent_text"), IsEmpty());
}

TEST_F(RealCli, RunsAsRootOnlyOnAMachineDeclaredThrowAway) {
  if (!os::runs_as_root()) GTEST_SKIP() << "only root is refused";
  os::set_env("IS_SANDBOX", std::nullopt);
  const auto refused = testing::ThrowsMessage<CliRefused>(HasSubstr("with IS_SANDBOX=1"));
  for (const auto run : {&CLIAgentRunner::run, &CLIAgentRunner::run_persistent}) {
    CLIAgentRunner runner(runtime, options());
    EXPECT_THAT([&] { (runner.*run)({.message = "Work"}, {}); }, refused);
  }
  InteractiveSession session(runtime, options());
  session.start_interactive("Chat");
  EXPECT_THAT([&] { session.send_interactive_message("Work"); }, refused);
  EXPECT_THAT(model.bodies(), IsEmpty());
  EXPECT_THAT(log.data_of("api_retry"), IsEmpty());

  os::set_env("IS_SANDBOX", "1");
  model.enqueue(ModelAnswer::text("Done."));
  EXPECT_EQ(CLIAgentRunner(runtime, options()).run({.message = "Work"}, {}), "Done.");
}

TEST_F(RealCli, ASessionThatItDoesNotKnowIsDropped) {
  const RunnerOptions stale{.project_dir = project.path, .session_id = "11111111-2222-4333-8444-555555555555"};
  for (const auto run : {&CLIAgentRunner::run, &CLIAgentRunner::run_persistent}) {
    model.enqueue(ModelAnswer::text("Afresh."));
    EXPECT_EQ((CLIAgentRunner(runtime, stale).*run)({.message = "Work"}, {}), "Afresh.");
  }

  InteractiveSession session(runtime, stale);
  session.start_interactive("Chat");
  EXPECT_TRUE(test::eventually([&] { return session.session_was_lost(); }));
  EXPECT_EQ(session.stop_interactive(), std::nullopt);
}

TEST_F(RealCli, CountsTheOutputOfEachCallOnceAndOffersOnlyTheRunsTools) {
  const Path file = project.path / "a.txt";
  const Prompt prompt{.message = "Work", .tools = {"Read", "Write"}};
  struct Outcome {
    std::string text;
    std::int64_t tokens_used;
  };
  const std::function<Outcome(const RunnerOptions&)> modes[] = {
      [&](const RunnerOptions& options) {
        CLIAgentRunner runner(runtime, options);
        return Outcome{runner.run(prompt, {}), runner.tokens_used()};
      },
      [&](const RunnerOptions& options) {
        CLIAgentRunner runner(runtime, options);
        return Outcome{runner.run_persistent(prompt, {}), runner.tokens_used()};
      },
      [&](const RunnerOptions& options) {
        InteractiveSession session(runtime, options);
        session.start_interactive("Chat", prompt.tools);
        return Outcome{session.send_interactive_message(prompt.message), session.tokens_used()};
      },
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(model.bodies().size());
    test::EventLog events;
    fs::remove(file);
    for (const ModelAnswer& answer : write_then_read(file)) model.enqueue(answer);

    const Outcome outcome = mode({.project_dir = project.path, .on_event = events.callback()});

    EXPECT_EQ(outcome.text, "Writing. Done.");
    const auto usage = events.data_of("agent_usage");
    ASSERT_EQ(usage.size(), 2);
    EXPECT_EQ(usage[0]["output_tokens"], 300);
    EXPECT_EQ(usage[1]["output_tokens"], 50);
    EXPECT_EQ(sum_of(usage, "input_tokens") + sum_of(usage, "output_tokens"), outcome.tokens_used);
    for (const Json& exited : events.data_of("process_exited")) EXPECT_EQ(exited["return_code"], 0);
    EXPECT_EQ(files::read_text(file), "x");
    for (const Json& request : model.bodies()) {
      EXPECT_EQ(test::offered_tools(request), std::set<std::string>({"Read", "Write"}));
    }
  }
}

TEST_F(RealCli, KeepsAPausedAnswerFromPassingForDoneButCountsItsTokens) {
  test::SwitchableControl control;
  auto answers = write_then_read(project.path / "a.txt");
  answers[1] = ModelAnswer::text("Continued.");
  answers[1].usage = {{"input_tokens", 200}, {"output_tokens", 50}};
  std::atomic<int> requests = 0;
  const test::ScriptedModel paused([&](const Json&) {
    if (requests++ == 0) control.current = RunControl::Order::pause;  // As the answer begins to come.
    return answers.at(std::min(requests.load(), 2) - 1);
  });
  paused.select_in(config);
  CLIAgentRunner runner(runtime, {.project_dir = project.path, .on_event = log.callback(), .control = &control});
  auto running = std::async(std::launch::async, [&] { return runner.run_persistent({.message = "Work"}, {}); });

  ASSERT_TRUE(log.wait_for("agent_stats"));
  control.current = RunControl::Order::proceed;

  EXPECT_EQ(running.get(), "Continued.");
  EXPECT_THAT(json::compact(paused.bodies().back()["messages"]),
              HasSubstr("[Request interrupted by user for tool use]"));
  // The CLI runs a call as soon as its block has come, so on a busy machine one may be done, or under way, before the
  // interrupt reaches the CLI. Only those are reported, each with its result.
  const auto calls = log.data_of("tool_call");
  const auto results = log.data_of("tool_result");
  ASSERT_EQ(calls.size(), results.size());
  if (!calls.empty()) {
    EXPECT_EQ(calls[0]["name"], "Write");
  }
  for (const Json& result : results) EXPECT_THAT(json::compact(result), Not(HasSubstr("interrupted")));
  EXPECT_THAT(log.data_of("agent_text"), ElementsAre(R"({"text": "Continued."})"_j));
  const auto usage = log.data_of("agent_usage");
  EXPECT_EQ(sum_of(usage, "output_tokens"), 350);
  EXPECT_EQ(runner.tokens_used(), 650);
  // The CLI's cost runs on over the process, at $3 and $15 a million tokens in and out.
  const auto stats = log.data_of("agent_stats");
  EXPECT_NEAR(json::number(stats.at(0), "cost_usd") + json::number(stats.at(1), "cost_usd"), runner.cost_usd(), 1e-12);
  EXPECT_NEAR(runner.cost_usd(), (300 * 3 + 350 * 15) / 1e6, 1e-12);
}

TEST_F(RealCli, ReportsTheCallsOfAPausedAnswerThatRanFailedOrNot) {
  // The CLI runs these in turn. The pause comes as the second runs: the first has failed by then, the second is stopped
  // in its run, and the third is never begun.
  const struct {
    const char* command;
    bool ran;
  } calls[] = {
      {"echo failed; exit 2", true},
      {"touch started; until [ -e never ]; do sleep 0.05; done", true},
      {"touch third", false},
  };
  ModelAnswer answer = ModelAnswer::text("Running. ");
  std::vector<std::string> ran;
  for (const auto& [command, has_run] : calls) {
    answer = std::move(answer).and_tool_use("Bash", {{"command", command}});
    if (has_run) ran.emplace_back(command);
  }
  model.enqueue(answer);
  model.enqueue(ModelAnswer::text("Continued."));
  test::SwitchableControl control;
  std::atomic<bool> paused = false;
  const auto record = log.callback();
  const auto pause_as_the_second_runs = [&](const Json& event) {
    record(event);
    if (event["type"] != "agent_text" || paused.exchange(true)) return;
    EXPECT_TRUE(test::eventually([&] { return files::exists(project.path / "started"); }));
    control.current = RunControl::Order::pause;
  };
  CLIAgentRunner runner(runtime,
                        {.project_dir = project.path, .on_event = pause_as_the_second_runs, .control = &control});
  auto running = std::async(std::launch::async, [&] { return runner.run_persistent({.message = "Work"}, {}); });

  ASSERT_TRUE(log.wait_for("agent_stats"));
  control.current = RunControl::Order::proceed;

  EXPECT_EQ(running.get(), "Running. Continued.");
  std::vector<std::string> reported;
  for (const Json& call : log.data_of("tool_call")) reported.push_back(json::text(call["input"], "command"));
  EXPECT_EQ(reported, ran);
  const auto results = log.data_of("tool_result");
  ASSERT_EQ(results.size(), ran.size());
  EXPECT_THAT(json::text(results[0], "content"), StartsWith("Exit code 2"));
  EXPECT_FALSE(files::exists(project.path / "third"));
}

TEST_F(RealCli, ReportsTheLastCallOfAToolsAgentWhenTheAgentEnds) {
  // The agent works in the background, and the main conversation's next call waits for the CLI's note of the agent's
  // end, so that the turn ends well after it.
  const auto agent_ended = [&] {
    return std::ranges::any_of(log.data_of("system_message"),
                               [](const Json& data) { return data["subtype"] == "task_notification"; });
  };
  std::atomic<int> main_calls = 0;
  const test::ScriptedModel scripted([&](const Json& body) {
    if (json::compact(body["messages"][0]).find("Say hi") != std::string::npos) return ModelAnswer::text("Hi.");
    if (main_calls++ == 0) {
      return ModelAnswer::text("Delegating. ")
          .and_tool_use("Task", {{"description", "greet"}, {"prompt", "Say hi"}, {"subagent_type", "general-purpose"}});
    }
    EXPECT_TRUE(test::eventually(agent_ended));
    return ModelAnswer::text("Done.");
  });
  scripted.select_in(config);
  CLIAgentRunner runner(runtime, options());

  runner.run_persistent({.message = "Work"}, {});

  std::vector<std::string> order;
  for (const Json& event : log.events()) {
    const std::string type = json::text(event, "type");
    if (type == "agent_usage" || json::at(event, {"data", "subtype"}) == "task_notification") order.push_back(type);
  }
  EXPECT_THAT(order, ElementsAre("agent_usage", "agent_usage", "system_message", "agent_usage"));
}

}  // namespace
}  // namespace quorvin::agent

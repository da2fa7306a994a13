#include <future>
#include <latch>

#include "agent/runner/runner.h"
#include "agent/tasks/conversation_loop.h"
#include "core/logging/traces.h"
#include "support/agent_world.h"
#include "support/client.h"
#include "support/fake_cli.h"

namespace quorvin::agent {
namespace {

std::vector<Json> frames_of(const http::SocketPtr& socket) {
  std::vector<Json> frames;
  while (const auto frame = socket->take_outgoing()) frames.push_back(json::parse(*frame));
  return frames;
}

void until_stopped(const Task& task) {
  sleep_for(1h, task.stop());
}

struct TaskRegistry : testing::Test, test::AgentWorld {
  /// A slot whose work the test plays itself.
  Task claim() {
    const auto handed = std::make_shared<std::promise<Task>>();
    EXPECT_TRUE(tasks.run_background_task(key, [handed](const Task& task) {
      handed->set_value(task);
      until_stopped(task);
    }));
    return handed->get_future().get();
  }

  http::SocketPtr bind(Replay replay) {
    auto socket = std::make_shared<http::WebSocket>();
    tasks.attach_websocket(key, socket, replay);
    return socket;
  }

  TaskState state() { return tasks.get_task_info(key).state; }

  const TaskKey key{project.id, RUNTIME_TASK};
  CLITaskManager tasks{usage};
};

TEST_F(TaskRegistry, CancelKillsEveryRunnerOfTheWorkAndIsTraced) {
  const core::ContextScope traced({.trace_id = "req-00000000-000000"});
  test::FakeCli cli;
  cli.otherwise(test::CliTurn().hang());
  EXPECT_FALSE(tasks.cancel_task(key));
  ASSERT_TRUE(tasks.run_background_task(key, [&](const Task& task) {
    const auto run = [&] { CLIAgentRunner(runtime, options()).run({}, task.stop()); };
    const std::jthread one(run), other(run);
  }));
  EXPECT_FALSE(tasks.run_background_task(key, [](const Task&) { ADD_FAILURE(); }));
  ASSERT_TRUE(log.wait_for("system_message", 2));

  EXPECT_TRUE(tasks.cancel_task(key));

  for (const auto& call : cli.calls()) EXPECT_TRUE(test::ends(call.pid));
  EXPECT_FALSE(tasks.has_running_task(key));
  const Json trace = core::get_trace("req-00000000-000000");
  std::vector<std::string> moves;
  for (const Json& event : trace["events"]) moves.push_back(json::text(event["payload"], "to"));
  EXPECT_THAT(moves, ElementsAre("running", "interrupting", "completed", "cancelled"));
}

TEST_F(TaskRegistry, StampsRecordsFiltersAndReplaysEvents) {
  const Task task = claim();
  const auto first = bind(Replay::yes);
  const EventCallback on_event = task.on_event([](const Json& event) -> std::optional<Json> {
    if (event["type"] == "tool_call") return std::nullopt;
    if (event["type"] == "agent_text") return Json{{"type", "line"}};
    if (event["type"] == "skill_end") throw std::runtime_error("broken filter");
    return event;
  });
  for (const char* type : {"agent_start", "agent_text", "tool_call", "skill_end", "error"}) {
    on_event({{"type", type}, {"data", {{"name", "Read"}, {"message", "oops"}}}});
  }

  const auto live = frames_of(first);
  EXPECT_THAT(test::types_of(live), ElementsAre("agent_start", "line", "error"));
  EXPECT_EQ(live.at(0)["task_type"], "runtime");
  EXPECT_TRUE(live.at(0).contains("ts"));
  EXPECT_EQ(usage.get_usage_summary({.project_id = project.id}).tool_calls, 1);

  const auto reloaded = bind(Replay::yes);
  tasks.detach_websocket(key, first);
  task.send({{"type", "own"}}, Replay::no);
  EXPECT_THAT(test::types_of(frames_of(reloaded)), ElementsAre("line", "error", "own"));

  task.cleanup();
  EXPECT_EQ(state(), TaskState::failed);
  EXPECT_EQ(tasks.get_task_info(key).last_error, "oops");
  EXPECT_THAT(frames_of(bind(Replay::yes)), IsEmpty());
}

TEST_F(TaskRegistry, AReconnectNeitherLosesNorDoublesAFrame) {
  const Task task = claim();
  std::latch under_way(1);
  std::jthread sender([&] {
    for (int number = 0; number < 2000; ++number) {
      task.send(number, Replay::yes);
      if (number == 100) under_way.count_down();
    }
  });
  under_way.wait();
  const auto socket = bind(Replay::yes);
  sender.join();

  int expected = 0;
  for (const Json& frame : frames_of(socket)) ASSERT_EQ(frame, expected++);
  EXPECT_EQ(expected, 2000);
}

TEST_F(TaskRegistry, CancelledWorkCannotDisturbItsSuccessor) {
  const Task old = claim();
  tasks.cancel_task(key);
  const Task successor = claim();
  const auto socket = bind(Replay::yes);

  old.on_event()({{"type", "error"}});
  old.cleanup();

  EXPECT_TRUE(old.stopped());
  EXPECT_FALSE(successor.stopped());
  EXPECT_EQ(state(), TaskState::running);
  EXPECT_THAT(frames_of(socket), IsEmpty());

  tasks.kill_all_tasks_sync();
  EXPECT_TRUE(tasks.wait_until_ended(key, test::PATIENCE));
  EXPECT_FALSE(tasks.run_background_task(key, until_stopped));
}

TEST_F(TaskRegistry, WorkThatThrowsFreesItsSlotAsFailed) {
  ASSERT_TRUE(tasks.run_background_task(key, [](const Task&) { throw std::runtime_error("broken"); }));
  ASSERT_TRUE(tasks.wait_until_ended(key, test::PATIENCE));

  const Json snapshot = tasks.snapshot_tasks().at(0);
  EXPECT_EQ(snapshot["state"], "failed");
  EXPECT_EQ(snapshot["last_error"], "broken");
  EXPECT_EQ(snapshot["started_at"], nullptr);
}

TEST_F(TaskRegistry, ASocketStartsAndCancelsWorkThatOutlivesIt) {
  const auto socket = std::make_shared<http::WebSocket>();
  for (const char* frame :
       {R"({"action": "a"})", R"({"action": "b"})", R"({"action": "cancel"})", R"({"action": "c"})", "[]"}) {
    socket->deliver(frame);
  }
  std::vector<std::string> handled;
  const auto start = [&](const Json& frame) {
    handled.push_back(json::text(frame, "action"));
    EXPECT_TRUE(tasks.run_background_task(key, until_stopped));
  };

  run_conversation_loop(
      tasks, key, socket,
      {.on_message = start, .on_cancel = [&](const std::string& action) { handled.push_back(action); }}, {});

  EXPECT_THAT(handled, ElementsAre("a", "cancel", "c"));
  EXPECT_THAT(test::types_of(frames_of(socket)), ElementsAre("error"));
  EXPECT_TRUE(tasks.has_running_task(key));
  EXPECT_FALSE(tasks.send(key, "unbound"));
}

}  // namespace
}  // namespace quorvin::agent

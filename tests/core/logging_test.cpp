#include <future>
#include <map>
#include <thread>

#include "core/background.h"
#include "core/logging/agent_log.h"
#include "core/logging/log_folder.h"
#include "core/logging/logger.h"
#include "core/logging/rotating_file.h"
#include "core/logging/trace_context.h"
#include "core/logging/traces.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::sandbox;

TEST(Logging, TakesItsLevelFromTheEnvironment) {
  for (const auto& [setting, level] :
       {std::pair{"debug", LogLevel::debug}, {"verbose", LogLevel::info}, {"warn", LogLevel::warning}}) {
    os::set_env("LOG_LEVEL", setting);
    EXPECT_EQ(setup_logging(), level) << setting;
  }
  Logger("test").info("hidden");
  Logger("test").warning("shown {}", "{}");
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("hidden")));
  EXPECT_THAT(sandbox().app_log(), EndsWith(" [WARNING] test [-/-/-/-/-/-/-/-]: shown {}\n"));
}

TEST(Logging, FallsBackFromAFolderThatCannotBeUsed) {
  os::set_env("DELVARE_DESKTOP_LOG_DIR", " given ");
  fs::create_directories("given/app.log");
  EXPECT_EQ(log_folder(), "given");
  EXPECT_EQ(choose_app_log(), sandbox().log_dir() / "app.log");

  os::set_env("DELVARE_DESKTOP_LOG_DIR", "/dev/null/logs");
  fs::remove_all(sandbox().data_dir());
  test::write_file(sandbox().data_dir(), "a file");
  EXPECT_EQ(log_folder(), os::temp_dir() / "Quorvin/logs");
  EXPECT_THAT(log_folder_candidates(os::Platform::macos), Contains(sandbox().home() / "Library/Logs/Quorvin"));
}

TEST(Logging, RotatesByTheFilesRealSize) {
  RotatingFile log("x.log", 10, 2);
  for (const char* line : {"1111\n", "2222\n", "3333\n", "4444\n"}) log.write(line);
  fs::resize_file("x.log", 0);
  log.write("5555\n");

  EXPECT_EQ(os::read_file("x.log"), "5555\n");
  EXPECT_EQ(os::read_file("x.log.1"), "3333\n");
  EXPECT_EQ(os::read_file("x.log.2"), "2222\n");
  EXPECT_FALSE(fs::exists("x.log.3"));
}

TEST(Traces, BackgroundWorkCountsOnInACopyOfTheContext) {
  const ContextScope context({.project_id = "p", .trace_id = "t"});
  record_event("first");
  BackgroundTasks tasks;
  tasks.start("job", [](const std::stop_token&) {
    record_event("inside", {{"k", "你"}}, {.window_id = "w"});
    throw std::runtime_error("boom");
  });
  tasks.stop_and_join();
  EXPECT_EQ(record_event("after").seq, 2);
  EXPECT_EQ(std::async([] { return record_event("foreign", {}, {.trace_id = "t"}).seq; }).get(), 0);

  Json inside = get_trace("t")["events"][1];
  for (const char* varying : {"pid", "parent_pid", "ts"}) EXPECT_EQ(inside.erase(varying), 1u);
  EXPECT_EQ(inside, R"({"trace_id": "t", "session_id": "-", "project_id": "p", "window_id": "w", "task_type": "-",
      "runner_mode": "-", "source": "-", "seq": 2, "event_type": "inside", "payload": {"k": "你"}})"_j);
  EXPECT_THAT(sandbox().app_log(), HasSubstr("[p/-/-/t/-/-/-/-]: 后台任务异常: job\n  boom"));
}

TEST(Traces, OnlyPlainIdsNameFiles) {
  for (const char* id : {"-", " ", "../up", "a\\b"}) {
    record_event("event", {}, {.trace_id = id});
    EXPECT_EQ(get_trace(id), Json({{"trace_id", id}, {"path", ""}, {"events", Json::array()}}));
  }
  EXPECT_FALSE(fs::exists(sandbox().log_dir() / "traces"));
}

TEST(Traces, ListsTheRecentOnesLatestFirst) {
  const Path today = sandbox().log_dir() / "traces" / time::utc("%Y-%m-%d");
  test::write_file(today / "a.jsonl", "{\"ts\": \"1\"}\nnot json\n\n{\"ts\": \"2\"}\n");
  test::write_file(today / "b.jsonl", "{\"ts\": \"3\"}\n");
  test::write_file(today / "empty.jsonl", "");
  test::write_file(today / "../2001-01-01/old.jsonl", "{\"ts\": \"9\"}\n");

  const Json traces = list_recent_traces(40, 1);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0]["trace_id"], "b");
  EXPECT_EQ(
      traces[1],
      Json({{"trace_id", "a"}, {"path", today / "a.jsonl"}, {"events", R"([{"ts": "2"}])"_j}, {"updated_at", "2"}}));
}

TEST(Traces, CleanUpRemovesOnlyOldDayFolders) {
  const Path traces = sandbox().log_dir() / "traces";
  for (const char* folder : {"2025-03-02", "2025-03-03", "1misc", "2025-02-31"})
    test::write_file(traces / folder / "x", "");
  test::write_file(traces / "2025-01-01", "a plain file");

  EXPECT_THAT(cleanup_old_traces(7, *time::parse_iso("2025-03-10T23:00Z")).removed, ElementsAre("2025-03-02"));
  EXPECT_EQ(files::list(traces).size(), 4u);
}

TEST(AgentLog, IsTrimmedToWholeLinesOnceItPassesItsLimit) {
  const auto write = [](int number) { write_agent_log("deep/agent.log", {{"n", number}}, 50); };  // 10 bytes a line.
  for (int number = 11; number <= 15; ++number) write(number);
  EXPECT_EQ(fs::file_size("deep/agent.log"), 50u);
  write(16);
  EXPECT_EQ(os::read_file("deep/agent.log"), "{\"n\": 15}\n{\"n\": 16}\n");
}

TEST(AgentLog, LosesNoLineOfAnotherWriterWhileItTrims) {
  constexpr int WRITERS = 4, LINES = 200;
  constexpr std::uint64_t MAX_BYTES = 12'000;  // About 15 KB are written: one trim, well after every writer began.
  const Path folder = fs::current_path() / "journal";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, "linked");
  {
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < WRITERS; ++writer) {
      const Path file = (writer % 2 ? fs::current_path() / "linked" : folder) / "agent.log";
      writers.emplace_back([file, writer] {
        for (int line = 0; line < LINES; ++line) write_agent_log(file, {{"w", writer}, {"n", line}}, MAX_BYTES);
      });
    }
  }
  // What the trim kept and what came after it run on without a gap to each writer's last line. A writer that was done
  // before the trim may have been cut off whole.
  std::map<int, std::vector<int>> kept;
  for (const Json& entry : test::read_json_lines(folder / "agent.log")) {
    kept[entry["w"].get<int>()].push_back(entry["n"].get<int>());
  }
  ASSERT_FALSE(kept.empty());
  for (const auto& [writer, lines] : kept) {
    EXPECT_EQ(lines.back(), LINES - 1) << writer;
    EXPECT_EQ(lines.back() - lines.front() + 1, std::ssize(lines)) << writer;
  }
}

}  // namespace
}  // namespace quorvin::core

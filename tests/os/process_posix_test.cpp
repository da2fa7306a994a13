#include "base/text.h"
#include "os/file.h"
#include "os/launch.h"
#include "os/native_posix.h"
#include "os/process.h"
#include "support/testing.h"

namespace quorvin::os {
namespace {

Command shell(std::string script) {
  return {.args = {"sh", "-c", std::move(script)}};
}

int read_pid(Process& process) {
  return static_cast<int>(text::parse_integer(process.read_line().value()).value());
}

TEST(Process, ReportsTheFatalSignal) {
  EXPECT_EQ(run(shell("cat; kill -9 $$")).exit_code, -9);
}

TEST(Process, InheritsNeitherDescriptorsNorSignalState) {
  const Descriptor leaky(dup2(STDERR_FILENO, 77));
  EXPECT_THAT(text::words(run(shell("ls /proc/$$/fd; :")).output), ElementsAre("0", "1", "2"));
  // The tests, like the server, ignore SIGPIPE.
  EXPECT_EQ(run(shell("kill -PIPE $$; exit 0")).exit_code, -13);
}

TEST(Process, AChildThatEndsWithItsStarterIsStartedLikeAnyOther) {
  const Path program = test::sandbox().stand_in("not-executable", "");
  fs::permissions(program, fs::perms::owner_read);
  std::vector<std::string> outcomes;
  for (const bool tied : {false, true}) {
    // Its own session, and default signal handling.
    Command command = shell(
        "pwd; echo $GREETING; cat; echo oops >&2; ls /proc/$$/fd; [ $(cut -d' ' -f6 /proc/$$/stat) = $$ ] && kill "
        "-PIPE $$");
    command.cwd = test::sandbox().home();
    command.env = current_environment();
    command.env.value()["GREETING"] = "hi";
    command.ends_with_starter = tied;
    const Descriptor leaky(dup2(STDERR_FILENO, 77));
    const RunResult result = run(command, {.input = "in\n"});
    outcomes.push_back(fmt::format("{} [{}] {}", result.output, result.errors, result.exit_code));

    EXPECT_THAT([&] { run({.args = {program}, .ends_with_starter = tied}); },
                testing::ThrowsMessage<std::system_error>(HasSubstr("Permission denied")));
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_EQ(outcomes[0], test::sandbox().home().string() + "\nhi\nin\n0\n1\n2\n [oops\n] -13");
}

TEST(Process, AChildThatEndsWithItsStarterGetsSigtermWhenThatThreadEnds) {
  std::unique_ptr<Process> process;
  std::thread([&] {
    process = std::make_unique<Process>(Command{.args = {"sleep", "600"}, .ends_with_starter = true});
  }).join();
  EXPECT_EQ(process->wait(test::PATIENCE), -SIGTERM);
}

TEST(Process, KillingTheTreeReachesOtherSessionsAndTheirOrphans) {
  Process process(shell("setsid sh -c '(sleep 600 & echo $!); echo $$; exec sleep 600' & wait"));
  const int orphan = read_pid(process);
  const int session_leader = read_pid(process);
  ASSERT_TRUE(is_process_running(orphan));

  process.kill_tree();

  EXPECT_EQ(process.wait(), -9);
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(orphan) && !is_process_running(session_leader); }));
}

TEST(Process, KillingTheTreeReachesWhatItLeftInASessionOfItsOwnAndNothingOfAnotherTree) {
  // The subshell has ended by the second line: the orphan then has no parent in the tree and leads a session of its
  // own.
  const Command orphaning = shell("(setsid sleep 600 >/dev/null 2>&1 & echo $!); echo orphaned; exec sleep 600");
  Process process(orphaning), other(orphaning);
  const int orphan = read_pid(process), other_orphan = read_pid(other);
  ASSERT_EQ(process.read_line(), "orphaned");
  ASSERT_EQ(other.read_line(), "orphaned");

  process.kill_tree();

  EXPECT_TRUE(test::eventually([&] { return !is_process_running(orphan); }));
  EXPECT_TRUE(is_process_running(other_orphan));
  other.kill_tree();
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(other_orphan); }));
}

TEST(Process, ADescendantThatHoldsTheOutputIsKilledAfterTheChildHasExited) {
  Process process(shell("sleep 600 & echo $!"));
  const int descendant = read_pid(process);
  ASSERT_EQ(process.wait(), 0);

  process.kill_tree();

  EXPECT_EQ(process.read_line(), std::nullopt);
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(descendant); }));
}

TEST(Process, WhatAChildLeftRunningIsKilledAfterItsExitOnlyWhenAsked) {
  if constexpr (PLATFORM != Platform::linux) GTEST_SKIP() << "Only Linux shows the marks";
  const struct {
    void (Process::*end)();
    bool kills_leftover;
  } cases[] = {{&Process::kill_tree, false}, {&Process::kill_tree_and_leftovers, true}};
  const Command leaving = shell("(setsid sleep 600 >/dev/null 2>&1 & echo $!)");
  for (const auto& [end, kills_leftover] : cases) {
    SCOPED_TRACE(kills_leftover);
    Process process(leaving), other(leaving);
    const int leftover = read_pid(process), other_leftover = read_pid(other);
    ASSERT_TRUE(process.wait_for_output_end(test::PATIENCE));
    ASSERT_EQ(process.wait(), 0);

    (process.*end)();

    if (kills_leftover) {
      EXPECT_TRUE(test::eventually([&] { return !is_process_running(leftover); }));
    } else {
      EXPECT_TRUE(is_process_running(leftover));
    }
    EXPECT_TRUE(is_process_running(other_leftover));
    for (const int pid : {leftover, other_leftover}) kill(pid, SIGKILL);
  }
}

TEST(Process, KillingTheTreeSignalsNoProcessWhoseHandleCantBeOpened) {
  if constexpr (PLATFORM != Platform::linux) GTEST_SKIP() << "Only Linux has such handles";
  // The descendant leads a session of its own: only its parent ties it to the tree, and its number alone may by then
  // name another process.
  const struct {
    int open_error;
    bool killed;
  } cases[] = {{0, true}, {ENOSYS, true}, {ESRCH, false}, {EMFILE, false}};
  for (const auto& [open_error, killed] : cases) {
    SCOPED_TRACE(open_error);
    Command command{.args = {to_utf8(test::child_program())}};
    if (open_error != 0) command.args.push_back(fmt::format("no-handles={}", open_error));
    command.args.insert(command.args.end(), {"kill-tree", "spawn", "pid", "sleep"});
    Process killer(command);
    const int descendant = read_pid(killer);
    ASSERT_EQ(killer.read_line(), "killed");

    if (killed) {
      EXPECT_TRUE(test::eventually([&] { return !is_process_running(descendant); }));
    } else {
      EXPECT_TRUE(is_process_running(descendant));
      kill(descendant, SIGKILL);
    }
  }
}

TEST(OwnerNote, KillsWhatOwnersThatHaveGoneLeftRunningAndNothingOfThoseThatRun) {
  if constexpr (PLATFORM != Platform::linux) GTEST_SKIP() << "Only Linux shows the marks";
  const Path notes = test::sandbox().root() / "notes";
  // The note of the owner that has gone names a process that runs: one that has taken over its number.
  Process nobodys(shell("export QUORVIN_PROCESS_TREES=; echo $$; exec sleep 600"));
  const int taken_over = read_pid(nobodys);
  const std::string gone = fmt::format("{}-42", taken_over);
  struct Case {
    std::string what;
    std::string marks;
    bool killed;
    std::optional<Process> process;
    int pid = 0;
  } cases[] = {
      {"of an owner that has gone", gone + "-1", true},
      {"of another run of an owner that has gone", gone + "-7", true},
      {"of an owner that runs", "1-9-1", false},
      {"of an owner that runs, in the tree of one that has gone", gone + "-1 1-9-2", false},
      {"an owner that runs itself, in the tree of one that has gone", gone + "-2", false},
  };
  for (Case& each : cases) {
    each.process.emplace(shell(fmt::format("export QUORVIN_PROCESS_TREES='{} '; echo $$; exec sleep 600", each.marks)));
    each.pid = read_pid(*each.process);
  }
  // What it started without the mark goes with it.
  Process leaving(shell(fmt::format(
      "export QUORVIN_PROCESS_TREES='{}-3 '; exec sh -c 'env -u QUORVIN_PROCESS_TREES sleep 600 & echo $!; wait'",
      gone)));
  const int unmarked_descendant = read_pid(leaving);
  test::write_file(notes / gone, "");
  File running(notes / "1-9", File::Mode::append);
  File itself(notes / fmt::format("{}-5", cases[4].pid), File::Mode::append);
  ASSERT_TRUE(running.try_lock() && itself.try_lock());

  const RunResult sweep = run({.args = {to_utf8(test::child_program()), "sweep=" + to_utf8(notes)}});

  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(each.killed, text::contains(sweep.output, fmt::format("{} {}\n", gone, each.pid)));
    if (each.killed) {
      EXPECT_TRUE(test::eventually([&] { return each.process->exit_code().has_value(); }));
    } else {
      EXPECT_TRUE(is_process_running(each.pid));
    }
  }
  EXPECT_THAT(sweep.output, HasSubstr(fmt::format("{} {}\n", gone, unmarked_descendant)));
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(unmarked_descendant); }));
  EXPECT_TRUE(is_process_running(taken_over));
  EXPECT_FALSE(fs::exists(notes / gone));
  // The sweeper's own note went with it.
  EXPECT_THAT(files::list(notes),
              testing::UnorderedElementsAre(notes / "1-9", notes / fmt::format("{}-5", cases[4].pid)));
}

TEST(Process, ADetachedProgramIsNoChildOfOurs) {
  Command command =
      shell("while [ -d \"$HOME\" ] && [ ! -e go ]; do sleep 0.02; done; cut -d' ' -f4 /proc/$$/stat >p; mv p parent");
  command.cwd = test::sandbox().home();
  launch_detached(command);

  test::write_file(command.cwd / "go", "");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(command.cwd / "parent"); }));
  EXPECT_NE(text::parse_integer(read_file(command.cwd / "parent")).value(), own_pid());
  EXPECT_THROW(launch_detached({.args = {command.cwd / "go"}}), std::system_error);
}

}  // namespace
}  // namespace quorvin::os

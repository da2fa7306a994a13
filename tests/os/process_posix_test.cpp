#include "base/text.h"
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

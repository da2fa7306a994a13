#include "os/process.h"

#include "base/text.h"
#include "os/command_line.h"
#include "os/launch.h"
#include "support/testing.h"

namespace quorvin::os {
namespace {

Command shell(std::string script) {
  return {.args = {"sh", "-c", std::move(script)}};
}

int read_pid(Process& process) {
  return static_cast<int>(text::parse_integer(process.read_line().value()).value());
}

TEST(Process, RunsWithTheGivenFolderEnvironmentAndInput) {
  Command command = shell("pwd; echo \"$GREETING\"; cat; echo oops >&2; exit 3");
  command.cwd = test::sandbox().home();
  command.env = {{"PATH", "/usr/bin:/bin"}, {"GREETING", "你好"}};

  const RunResult result = run(command, {.input = "in"});

  EXPECT_EQ(result.output, test::sandbox().home().string() + "\n你好\nin");
  EXPECT_EQ(result.errors, "oops\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(run(shell("cat; kill -9 $$")).exit_code, -9);
}

TEST(Process, SaysWhatIsMissing) {
  const auto missing = [](const char* name) { return testing::ThrowsMessage<std::system_error>(HasSubstr(name)); };
  EXPECT_THAT([] { run({.args = {"no-such-program"}}); }, missing("no-such-program"));
  EXPECT_THAT([] { run({.args = {"./no-such-file"}}); }, missing("no-such-file"));
  EXPECT_THAT([] { run({.args = {"true"}, .cwd = "no-such-folder"}); }, missing("no-such-folder"));
}

TEST(Process, NoPipeEverFillsUp) {
  const std::string line(12 << 20, 'x');
  Command command = shell("head -c 1000000 /dev/zero >&2; cat");
  command.piped_input = true;
  Process process(command);

  process.write(line + "\r\nlast");
  process.close_input();

  EXPECT_EQ(process.wait(), 0);
  EXPECT_TRUE(process.read_line() == line);
  EXPECT_EQ(process.read_line(), "last");
  EXPECT_EQ(process.read_line(), std::nullopt);
  EXPECT_TRUE(process.wait_for_output_end());
  EXPECT_EQ(process.error_output().size(), 1'000'000u);
  EXPECT_TRUE(run(shell("exec <&-"), {.input = line}).ok()) << "input that nobody reads is no failure";
}

TEST(Process, InheritsNeitherDescriptorsNorSignalState) {
  const Descriptor leaky(dup2(STDERR_FILENO, 77));
  EXPECT_THAT(text::words(run(shell("ls /proc/$$/fd; :")).output), ElementsAre("0", "1", "2"));
  // The tests, like the server, ignore SIGPIPE.
  EXPECT_EQ(run(shell("kill -PIPE $$; exit 0")).exit_code, -13);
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

TEST(Process, ADescendantThatHoldsTheOutputIsKilledAfterTheChildHasExited) {
  Process process(shell("sleep 600 & echo $!"));
  const int descendant = read_pid(process);
  ASSERT_EQ(process.wait(), 0);

  process.kill_tree();

  EXPECT_EQ(process.read_line(), std::nullopt);
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(descendant); }));
}

TEST(Process, ATimeOutOrAStopEndsARun) {
  EXPECT_TRUE(run(shell("sleep 600"), {.timeout = 20ms}).timed_out());

  std::stop_source stop;
  const RunResult result =
      run(shell("yes"), {.stop = stop.get_token(), .on_line = [&](const std::string&) { stop.request_stop(); }});
  EXPECT_TRUE(result.stopped());
}

TEST(CommandLine, QuotesForWindows) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(windows_command_line(Args{R"(C:\a b\x.exe)", "", "plain", R"(say "hi")", R"(a b\)", R"(\")"}),
            R"("C:\a b\x.exe" "" plain "say \"hi\"" "a b\\" "\\\"")");
  EXPECT_EQ(batch_command_line(Args{"x.cmd", R"(" & calc)", "%PATH%"}),
            R"(/d /e:on /v:off /s /c ""x.cmd" """ & calc" "%%cd:~,%PATH%%cd:~,%"")");
  EXPECT_THROW(batch_command_line(Args{"x.cmd", "a\nb"}), std::system_error);
}

TEST(Process, ADetachedProgramIsNoChildOfOurs) {
  Command command =
      shell("while [ -d \"$HOME\" ] && [ ! -e go ]; do sleep 0.02; done; cut -d' ' -f4 /proc/$$/stat >p; mv p parent");
  command.cwd = test::sandbox().home();
  launch_detached(command);

  test::write_file(command.cwd / "go", "");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(command.cwd / "parent"); }));
  EXPECT_NE(text::parse_integer(read_file(command.cwd / "parent")).value(), own_pid());
  EXPECT_THROW(launch_detached({.args = {"no-such-program"}}), std::system_error);
  EXPECT_THROW(launch_detached({.args = {command.cwd / "go"}}), std::system_error);
}

}  // namespace
}  // namespace quorvin::os

#include "os/process.h"

#include "os/command_line.h"
#include "os/file.h"
#include "os/launch.h"
#include "support/portable_testing.h"

namespace quorvin::os {
namespace {

/// A command for the test's child program, which does what the actions say.
Command child(std::vector<std::string> actions) {
  actions.insert(actions.begin(), to_utf8(test::child_program()));
  return {.args = std::move(actions)};
}

/// The arguments that a program gets from a .cmd file, which hands them on as an npm package's .cmd does.
std::vector<std::string> through_batch_file(const std::vector<std::string>& args) {
  const Path batch = fs::current_path() / "hand-on.cmd";
  replace_file(batch, "@\"" + to_utf8(test::child_program()) + "\" args %*\r\n");
  Command command{.args = {to_utf8(batch)}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  Process process(command);
  std::vector<std::string> lines;
  while (auto line = process.read_line()) lines.push_back(std::move(*line));
  EXPECT_EQ(process.wait(), 0);
  return lines;
}

/// Wine's system folder holds its configuration program.
bool runs_under_wine() {
  return fs::exists(to_path(get_env("SystemRoot").value_or("")) / "system32" / "winecfg.exe");
}

TEST(Process, RunsWithTheGivenFolderEnvironmentAndInput) {
  Command command = child({"cwd", "env=GREETING", "input", "error=oops", "exit=3"});
  command.cwd = fs::current_path() / to_path("子目录 ü");
  fs::create_directory(command.cwd);
  command.env = Environment{{"GREETING", "你好"}};

  const RunResult result = run(command, {.input = "in"});

  EXPECT_EQ(result.output, to_utf8(command.cwd) + "\n你好\nin");
  EXPECT_EQ(result.errors, "oops");
  EXPECT_EQ(result.exit_code, 3);
}

TEST(Process, SaysWhatIsMissing) {
  const auto missing = [](const char* name) { return testing::ThrowsMessage<std::system_error>(HasSubstr(name)); };
  EXPECT_THAT([] { run({.args = {"no-such-program"}}); }, missing("no-such-program"));
  EXPECT_THAT([] { run({.args = {"./no-such-file"}}); }, missing("no-such-file"));
  EXPECT_THAT([] { run({.args = {"true"}, .cwd = "no-such-folder"}); }, missing("no-such-folder"));
  EXPECT_THAT([] { launch_detached({.args = {"no-such-program"}}); }, missing("no-such-program"));
}

TEST(Process, NoPipeEverFillsUp) {
  const std::string line(12 << 20, 'x');
  Command command = child({"error-bytes=1000000", "input"});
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
  EXPECT_TRUE(run(child({}), {.input = line}).ok()) << "input that nobody reads is no failure";
}

TEST(Process, KillingTheTreeReachesEveryDescendant) {
  Process process(child({"pid", "spawn", "pid", "spawn", "pid", "sleep"}));
  std::vector<int> tree;
  while (tree.size() < 3) tree.push_back(std::stoi(process.read_line().value()));

  process.kill_tree();

  EXPECT_EQ(process.wait(), PLATFORM == Platform::windows ? 1 : -9);
  EXPECT_TRUE(test::eventually([&] { return std::ranges::none_of(tree, is_process_running); }));
}

TEST(Process, ADetachedProgramOutlivesTheTreeThatStartedIt) {
  Process process(child({"detach", "pid-to=detached", "await=go"}));
  ASSERT_TRUE(test::eventually([] { return fs::exists("detached"); }));
  const int detached = std::stoi(read_file("detached"));

  process.kill_tree();
  process.wait();

  EXPECT_TRUE(is_process_running(detached));
  replace_file("go", "");
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(detached); }));
}

TEST(Process, AChildThatEndsWithItsStarterEndsWhenThatDiesWithoutAWord) {
  int survivor = 0;
  for (const std::string starting : {"tied", "spawn"}) {
    SCOPED_TRACE(starting);
    Process starter(child({starting, "pid", "await=go"}));
    const int pid = std::stoi(starter.read_line().value());

    starter.terminate();  // Nothing of its own runs then.
    starter.wait();

    if (starting == "tied") {
      EXPECT_TRUE(test::eventually([&] { return !is_process_running(pid); }));
    } else {
      EXPECT_TRUE(is_process_running(survivor = pid));
    }
  }
  replace_file("go", "");
  EXPECT_TRUE(test::eventually([&] { return !is_process_running(survivor); }));
}

TEST(Process, ATimeOutOrAStopEndsARun) {
  EXPECT_TRUE(run(child({"sleep"}), {.timeout = 20ms}).timed_out());

  std::stop_source stop;
  const RunResult result =
      run(child({"lines"}), {.stop = stop.get_token(), .on_line = [&](const std::string&) { stop.request_stop(); }});
  EXPECT_TRUE(result.stopped());
}

TEST(Process, ABatchFileGetsItsArgumentsAsTheyAreAndRunsNothingElse) {
  if constexpr (PLATFORM != Platform::windows) GTEST_SKIP() << "Only Windows runs .cmd files";
  const std::vector<std::string> args{"plain",
                                      "two words",
                                      "",
                                      "a&b",
                                      "a|b",
                                      "a^b",
                                      "<in >out",
                                      "(x)",
                                      "!PATH!",
                                      R"(say "hi")",
                                      R"(" & echo injected>injected.txt & ")",
                                      R"(\"quoted\")",
                                      R"(trailing\)",
                                      "中文 ü"};

  EXPECT_EQ(through_batch_file(args), args);
  EXPECT_FALSE(fs::exists("injected.txt"));
  EXPECT_THAT([&] { through_batch_file({"one\ntwo"}); },
              testing::ThrowsMessage<std::system_error>(HasSubstr("line break")));
}

TEST(Process, ABatchFileGetsPercentSignsAsTheyAre) {
  if constexpr (PLATFORM != Platform::windows) GTEST_SKIP() << "Only Windows runs .cmd files";
  if (runs_under_wine()) {
    GTEST_SKIP() << "Wine's command shell expands variables again in the arguments that a batch file hands on";
  }
  const std::vector<std::string> args{"100%", "%PATH%", "%CD%", "%%", "a%b%c"};
  EXPECT_EQ(through_batch_file(args), args);
}

TEST(CommandLine, QuotesForWindows) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(windows_command_line(Args{R"(C:\a b\x.exe)", "", "plain", R"(say "hi")", R"(a b\)", R"(\")"}),
            R"("C:\a b\x.exe" "" plain "say \"hi\"" "a b\\" "\\\"")");
  EXPECT_EQ(batch_command_line(Args{"x.cmd", R"(" & calc)", "%PATH%"}),
            R"(/d /e:on /v:off /s /c ""x.cmd" """ & calc" "%%cd:~,%PATH%%cd:~,%"")");
  EXPECT_THROW(batch_command_line(Args{"x.cmd", "a\nb"}), std::system_error);
}

TEST(CommandLine, TheCRuntimeReadsBackWhatWasWritten) {
  const std::vector<std::string> args{
      R"(C:\a b\x.exe)", "", "plain", "two  words", "\ttab", R"(say "hi")", R"(a b\)", R"(\")", R"(a\\b)", R"(\\"\\)",
  };
  EXPECT_EQ(split_command_line(windows_command_line(args)), args);
  EXPECT_EQ(split_command_line(R"("a b" "one ""two"" three" x"y z"\\\"w)"),
            (std::vector<std::string>{"a b", R"(one "two" three)", "xy z\\\"w"}));
}

}  // namespace
}  // namespace quorvin::os

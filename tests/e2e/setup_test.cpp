#include "base/text.h"
#include "core/cli/cli_path_finder.h"
#include "os/process.h"
#include "support/checkout.h"
#include "support/fake_cli.h"
#include "support/server_process.h"
#include "support/testing.h"

namespace quorvin {
namespace {

using test::sandbox;

/// `tools/setup cli` with a throw-away npm prefix, and an npm whose global install puts `claude` there.
struct CliSetup : testing::Test {
  CliSetup() {
    os::set_env("CLAUDE_CLI_PATH", std::nullopt);
    fs::remove(sandbox().root() / "bin/claude");
    os::set_env("NPM_CONFIG_PREFIX", to_utf8(prefix));
    sandbox().stand_in("sudo", R"(exec "$@")");
    leave_only_the_stand_ins_on_the_path();
  }

  /// The machine's /usr/bin may hold a CLI of its own, which would be found on the PATH and started. Of the programs
  /// there, only those that the set-up and the stand-in for npm use are linked in beside the stand-ins.
  static void leave_only_the_stand_ins_on_the_path() {
    const Path bin = sandbox().root() / "bin";
    for (const char* tool : {"dirname", "id", "mkdir", "cp", "rm"}) {
      fs::create_symlink(os::find_program(tool).value(), bin / tool);
    }
    os::set_env("PATH", to_utf8(bin));
  }

  /// What the global install of the CLI does.
  void npm_installs(std::string_view install) const {
    sandbox().stand_in("npm", fmt::format(R"(case "$1 $2" in
                                               "prefix -g") echo "$NPM_CONFIG_PREFIX" ;;
                                               "install -g") {} ;;
                                               "uninstall -g") rm -f "$NPM_CONFIG_PREFIX/bin/claude" ;;
                                               *) exit 1 ;;
                                             esac)",
                                          install));
  }

  /// An install that leaves a `claude` that does this.
  std::string a_cli_that(std::string_view does) {
    const Path staged = executable(sandbox().root() / fmt::format("staged-{}/claude", ++staged_), does);
    return fmt::format(R"(mkdir -p "$NPM_CONFIG_PREFIX/bin" && cp '{}' "$NPM_CONFIG_PREFIX/bin/claude")", staged);
  }

  static Path executable(const Path& file, std::string_view script) {
    test::write_file(file, fmt::format("#!/bin/sh\n{}\n", script));
    fs::permissions(file, static_cast<fs::perms>(0755));
    return file;
  }

  static os::RunResult set_up() {
    return os::run({.args = {"/bin/bash", to_utf8(test::source_dir() / "tools/setup"), "cli",
                             to_utf8(sandbox().installation() / "server")}});
  }

  std::size_t installs() const {
    return std::ranges::count_if(sandbox().calls("npm"), [](const auto& call) { return call.at(0) == "install"; });
  }

  const Path prefix = sandbox().root() / "npm-prefix";
  int staged_ = 0;
};

TEST_F(CliSetup, InstallsAWorkingCliWhereTheServerFindsItOrStopsWithOneLineAndLeavesNone) {
  npm_installs("exit 1");
  const struct {
    std::string install;
    std::string problem;  ///< The last line, when it fails.
  } cases[] = {
      {a_cli_that("echo '2.1.358 (Claude Code)'"), ""},
      {a_cli_that("echo 'Error: claude native binary not installed.' >&2; exit 1"), "--version does not give 2.1.358"},
      {a_cli_that("echo '2.1.1 (Claude Code)'"), "--version does not give 2.1.358"},
      {"true", "npm left no claude that the server finds in " + to_utf8(prefix / "bin")},
      {a_cli_that("echo '2.1.358 (Claude Code)'") + R"(; kill -TERM "$PPID")", "the install was cut short"},
      {"echo 'npm error code ENOTFOUND' >&2; exit 1",
       "npm could not install @anthropic-ai/claude-code@2.1.358, as it says above: check the network"},
  };
  for (const auto& [install, problem] : cases) {
    npm_installs(install);
    const auto result = set_up();
    EXPECT_EQ(result.ok(), problem.empty()) << install << '\n' << result.errors;
    if (!problem.empty()) {
      EXPECT_THAT(text::split(text::trim(result.errors), "\n").back(), HasSubstr(problem));
      EXPECT_EQ(core::find_claude_cli(), std::nullopt) << "a half-installed CLI is taken off again";
      continue;
    }
    EXPECT_EQ(core::find_claude_cli(), prefix / "bin/claude");
    EXPECT_EQ(core::get_cli_version(), "2.1.358");
    EXPECT_EQ(set_up().output, "") << "the second time installs nothing";
    fs::remove(prefix / "bin/claude");
  }
  EXPECT_EQ(installs(), std::size(cases));
  EXPECT_THAT(sandbox().calls("npm"), Contains(Contains("@anthropic-ai/claude-code@2.1.358")));
}

TEST_F(CliSetup, StopsWithOneLineForAUserWithoutSudo) {
  npm_installs(a_cli_that("echo '2.1.358 (Claude Code)'"));
  sandbox().stand_in("id", "echo 1000");
  fs::remove(sandbox().root() / "bin/sudo");  // Nor is the machine's sudo on the PATH.

  const auto result = set_up();
  EXPECT_FALSE(result.ok());
  EXPECT_THAT(text::split(text::trim(result.errors), "\n").back(), HasSubstr("needs root, and there is no sudo"));
  EXPECT_EQ(installs(), 0);
}

TEST_F(CliSetup, LeavesACliThatTheServerFindsAlone) {
  npm_installs("exit 1");
  const std::function<void()> places[] = {
      [&] { os::set_env("CLAUDE_CLI_PATH", to_utf8(executable(sandbox().root() / "own/claude", "echo 1.0.0"))); },
      [&] { sandbox().stand_in("claude", "echo 1.0.0"); },
      [&] { executable(prefix / "bin/claude", "echo 1.0.0"); },
  };
  for (const auto& place_one : places) {
    place_one();
    const auto result = set_up();
    EXPECT_TRUE(result.ok()) << result.errors;
    EXPECT_EQ(result.output, "");
    os::set_env("CLAUDE_CLI_PATH", std::nullopt);
    for (const Path& cli : {sandbox().root() / "bin/claude", prefix / "bin/claude"}) fs::remove(cli);
  }
  EXPECT_EQ(installs(), 0);
}

/// The commands of the README's first run, each with the lines that continue it, without those that are only comments.
std::vector<std::string> first_run_commands() {
  const std::string readme = files::read_text(test::source_dir() / "README.md");
  const auto begin = readme.find("## A first run");
  std::vector<std::string> commands;
  bool continued = false;
  for (const std::string& line : text::lines(readme.substr(begin, readme.find("\n## ", begin) - begin))) {
    const std::string command = line.starts_with("    ") ? line.substr(4) : "";
    if (continued) {
      commands.back() += "\n" + command;
    } else if (!command.empty() && !command.starts_with("#")) {
      commands.push_back(command);
    }
    continued = command.ends_with("\\");
  }
  return commands;
}

// /bin/sh is the shell of a user that `useradd` makes, and on Debian it knows no more than POSIX.
TEST(FirstRun, RunsItsCommandsInThePosixShell) {
  const test::FakeCli cli;
  const test::ServerProcess server;
  sandbox().stand_in("python3", R"(echo "$@")");
  os::Environment environment = os::current_environment();
  environment["Q"] = server.url();
  const std::vector<std::string> commands = first_run_commands();
  ASSERT_THAT(commands, Contains(StartsWith("python3 -m websockets")));
  for (const std::string& command : commands) {
    if (command.starts_with("Q=") || command.starts_with("ID=")) continue;  // Set here: this server, the reply's id.
    const auto ran = os::run({.args = {"/bin/sh", "-c", command}, .env = environment});
    EXPECT_TRUE(ran.ok()) << command << '\n' << ran.errors;
    EXPECT_EQ(ran.errors, "") << command;
    if (text::contains(command, "/api/projects/create")) {
      environment["ID"] = json::text(json::parse(ran.output), "project_id");
    } else if (command.starts_with("python3")) {
      EXPECT_EQ(ran.output, fmt::format("-m websockets ws://127.0.0.1:{}/ws/{}\n", server.port(), environment["ID"]));
    } else {
      EXPECT_NO_THROW(json::parse(ran.output)) << command << '\n' << ran.output;
    }
  }
}

}  // namespace
}  // namespace quorvin

#include "core/cli/cli_path_finder.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/process.h"

namespace quorvin::core {
namespace {

using os::Platform;

constexpr Logger logger("backend.agents.cli_path_finder");
constexpr Duration CHILD_TIMEOUT = 5s;
constexpr const char* NPM_PACKAGE = "@anthropic-ai/claude-code";

constexpr std::array SYSTEM_INSTALL_FOLDERS = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
constexpr std::array HOME_INSTALL_FOLDERS = {".local/bin", ".npm-global/bin", ".volta/bin", ".local/share/pnpm",
                                             ".yarn/bin"};
constexpr std::array SYSTEM_TOOL_FOLDERS = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                            "/usr/sbin",         "/sbin"};
constexpr std::array HOME_TOOL_FOLDERS = {".local/bin", ".npm-global/bin",   ".volta/bin",
                                          ".yarn/bin",  ".local/share/pnpm", ".asdf/shims"};

/// None for a child that can't be started or doesn't end in time.
std::optional<os::RunResult> ask(const os::Command& command, const std::stop_token& stop) {
  try {
    auto result = os::run(command, {.timeout = CHILD_TIMEOUT, .stop = stop});
    if (result.end == os::RunResult::End::exited) return result;
    logger.debug("{} did not finish", text::join(command.args, " "));
  } catch (const std::system_error& error) {
    logger.debug("{} failed: {}", text::join(command.args, " "), error.what());
  }
  return std::nullopt;
}

std::optional<std::string> npm_global_folder(const char* which, const std::stop_token& stop) {
  const auto result = ask({.args = {"npm", which, "-g"}}, stop);
  if (!result || !result->ok() || text::is_blank(result->output)) return std::nullopt;
  return text::trim(result->output);
}

/// Only the digits of each part count: "v1.2.3-beta4" gives 1, 2, 34.
std::vector<std::int64_t> version_key(std::string_view version) {
  std::vector<std::int64_t> key;
  for (std::string part : text::split(version, ".")) {
    std::erase_if(part, [](char c) { return c < '0' || c > '9'; });
    key.push_back(text::parse_integer(part).value_or(0));
  }
  if (key.size() < 3) key.resize(3);
  return key;
}

/// The newest Node.js first.
std::vector<Path> sorted_nvm_bins(const Path& home) {
  auto versions = files::list(home / ".nvm/versions/node");
  std::ranges::stable_sort(versions, std::greater(),
                           [](const Path& folder) { return version_key(to_utf8(folder.filename())); });
  std::vector<Path> bins;
  for (const Path& version : versions) {
    if (files::is_folder(version / "bin")) bins.push_back(version / "bin");
  }
  return bins;
}

std::optional<Path> first_that(bool (*test)(const Path&), const std::vector<Path>& candidates) {
  const auto found = std::ranges::find_if(candidates, test);
  return found == candidates.end() ? std::nullopt : std::optional(*found);
}

std::optional<Path> find_installed_on_windows(const std::stop_token& stop) {
  const auto folder = [](const char* variable) { return to_path(os::get_env(variable).value_or("")); };
  const std::vector<Path> usual = {
      folder("APPDATA") / "npm" / "claude.cmd",
      folder("APPDATA") / "npm" / "claude.ps1",
      folder("LOCALAPPDATA") / "npm" / "claude.cmd",
      folder("PROGRAMFILES") / "nodejs" / "claude.cmd",
      R"(C:\Program Files\nodejs\claude.cmd)",
      folder("USERPROFILE") / "AppData" / "Roaming" / "npm" / "claude.cmd",
  };
  if (auto cli = first_that(files::exists, usual)) return cli;

  const auto prefix = npm_global_folder("prefix", stop);
  if (!prefix) return std::nullopt;
  const Path npm = to_path(*prefix);
  return first_that(files::exists, {npm / "claude.cmd", npm / "claude.ps1", npm / "claude"});
}

std::optional<Path> find_installed_on_posix(const std::stop_token& stop) {
  const Path home = os::home_dir();
  std::vector<Path> usual;
  for (const char* folder : SYSTEM_INSTALL_FOLDERS) usual.push_back(system_folder(folder) / "claude");
  for (const char* folder : HOME_INSTALL_FOLDERS) usual.push_back(home / folder / "claude");
  if (auto cli = first_that(os::is_executable_file, usual)) return cli;

  for (const Path& bin : sorted_nvm_bins(home)) {
    if (files::exists(bin / "claude")) return bin / "claude";
  }
  if (const Path shim = home / ".asdf/shims/claude"; os::is_executable_file(shim)) return shim;

  const auto prefix = npm_global_folder("prefix", stop);
  return prefix ? first_that(os::is_executable_file, {to_path(*prefix) / "bin/claude"}) : std::nullopt;
}

std::vector<Path> tool_folders(const Path& home, const std::optional<Path>& cli) {
  std::vector<Path> folders;
  if (cli) folders.push_back(cli->parent_path());
  folders.insert(folders.end(), SYSTEM_TOOL_FOLDERS.begin(), SYSTEM_TOOL_FOLDERS.end());
  for (const char* folder : HOME_TOOL_FOLDERS) folders.push_back(home / folder);
  std::ranges::copy(sorted_nvm_bins(home), std::back_inserter(folders));
  if (cli) {
    std::error_code error;
    folders.push_back(fs::weakly_canonical(*cli, error).parent_path());
    if (error) logger.debug("Failed to resolve {}: {}", *cli, error.message());
  }
  return folders;
}

std::optional<std::vector<std::int64_t>> parse_version(std::string_view version) {
  std::vector<std::int64_t> numbers;
  for (const auto& part : text::split(version, ".")) {
    const auto number = text::parse_integer(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace

std::optional<Path> find_claude_cli(const std::stop_token& stop, Platform platform) {
  const Path configured = to_path(text::trim(os::get_env("CLAUDE_CLI_PATH").value_or("")));
  if (os::is_executable_file(configured)) return configured;
  if (auto cli = os::find_program("claude")) return cli;
  return platform == Platform::windows ? find_installed_on_windows(stop) : find_installed_on_posix(stop);
}

os::Environment enrich_env_for_cli(os::Environment environment, const std::optional<Path>& cli) {
  constexpr const char* DEFAULT_SHELL = os::PLATFORM == Platform::windows ? "cmd.exe" : "/bin/zsh";
  environment.try_emplace("HOME", to_utf8(os::home_dir()));
  environment.try_emplace("SHELL", os::get_env("SHELL").value_or(DEFAULT_SHELL));

  const Path home = environment["HOME"].empty() ? os::home_dir() : to_path(environment["HOME"]);
  std::vector<std::string> entries;
  for (const auto& folders : {os::search_path(environment), tool_folders(home, cli)}) {
    for (const Path& folder : folders) {
      if (!folder.empty() && !text::is_one_of(to_utf8(folder), entries)) entries.push_back(to_utf8(folder));
    }
  }
  environment["PATH"] = text::join(entries, {&os::PATH_LIST_SEPARATOR, 1});
  return environment;
}

CliInstallation check_cli_installed(const std::stop_token& stop) {
  if (auto cli = find_claude_cli(stop)) return {.path = std::move(cli)};

  const auto listed = ask({.args = {"npm", "list", "-g", NPM_PACKAGE}}, stop);
  if (!listed || !text::contains(listed->output, NPM_PACKAGE)) return {.problem = "Claude CLI 未安装"};
  std::string problem = "Claude CLI 已安装但不在 PATH 中";
  if (const auto bin = get_npm_global_bin(stop)) problem += "。npm 全局 bin 目录: " + *bin;
  return {.problem = problem};
}

std::optional<std::string> get_npm_global_bin(const std::stop_token& stop) {
  return npm_global_folder("bin", stop);
}

std::string get_installation_guide(Platform platform) {
  constexpr const char* FOR_WINDOWS = R"(安装后如果仍然无法使用，请检查 PATH 配置:
  1. 运行: npm bin -g
  2. 将输出的目录添加到系统 PATH 环境变量
  3. 重启终端或 IDE
)";
  constexpr const char* FOR_OTHERS = R"(macOS 也可以使用 Homebrew:
  brew install anthropics/claude/claude-code
)";
  return fmt::format("\n请安装 Claude Code CLI:\n  npm install -g {}\n\n{}", NPM_PACKAGE,
                     platform == Platform::windows ? FOR_WINDOWS : FOR_OTHERS);
}

std::optional<std::string> get_cli_version(const std::optional<Path>& cli, const std::stop_token& stop) {
  if (!cli) return std::nullopt;
  const auto result =
      ask({.args = {to_utf8(*cli), "--version"}, .env = enrich_env_for_cli(os::current_environment(), cli)}, stop);
  if (!result || !result->ok()) return std::nullopt;
  const auto words = text::words(text::is_blank(result->output) ? result->errors : result->output);
  return words.empty() ? std::nullopt : std::optional(words.front());
}

bool check_min_version(std::string_view current, std::string_view minimum) {
  const auto have = parse_version(current);
  const auto need = parse_version(minimum);
  return have && need && *have >= *need;
}

}  // namespace quorvin::core

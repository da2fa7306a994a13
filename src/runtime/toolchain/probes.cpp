#include "runtime/toolchain/probes.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/side_by_side.h"
#include "runtime/containers/docker.h"

namespace quorvin::runtime {
namespace {

using enum DependencyStatus;

constexpr core::Logger logger("backend.services.runtime_check_service");

constexpr std::int64_t MIN_NODE_MAJOR = 22;
constexpr const char* APP_ID = "com.delvare.desktop";

using Version = std::array<std::int64_t, 3>;

/// Only the digits of each part count, so "22.1.0-rc1" is 22.1.1.
std::optional<Version> parse_version(std::string_view printed) {
  auto parts = text::split(printed, ".");
  Version version{};
  for (std::size_t i = 0; i < std::min(parts.size(), version.size()); ++i) {
    std::erase_if(parts[i], [](char c) { return c < '0' || c > '9'; });
    const auto number = text::parse_integer(parts[i]);
    if (!number) return std::nullopt;
    version[i] = *number;
  }
  return version;
}

std::array<Path, 2> application_folders(os::Platform platform) {
  const Path home = os::home_dir();
  if (platform == os::Platform::macos) return {home / "Library/Logs", home / "Library/Application Support"};
  if (platform == os::Platform::windows) {
    return {folder_from_env("APPDATA", home / "AppData" / "Roaming"),
            folder_from_env("LOCALAPPDATA", home / "AppData" / "Local")};
  }
  return {folder_from_env("XDG_STATE_HOME", home / ".local/state"),
          folder_from_env("XDG_DATA_HOME", home / ".local/share")};
}

std::vector<Path> folders_to_write(os::Platform platform) {
  std::vector<Path> folders;
  if (const auto given = text::trim(os::get_env("DELVARE_DESKTOP_LOG_DIR").value_or("")); !given.empty()) {
    folders.push_back(to_path(given));
  }
  for (const Path& parent : application_folders(platform)) folders.push_back(parent / APP_ID);
  folders.push_back(core::data_dir());
  folders.push_back(os::temp_dir() / "Quorvin");
  return folders;
}

bool is_writable(const Path& folder) {
  const Path file = folder / ".write-test";
  try {
    // The name may be taken by another check, or by a link that must not be written through. Removing it proves as
    // much.
    std::ignore = os::create_new_file(file, "ok");
    fs::remove(file);
    return true;
  } catch (const std::system_error& error) {
    logger.debug("Runtime folder {} is not writable: {}", folder, error.what());
    return false;
  }
}

std::string first_line(const std::string& output) {
  return output.substr(0, output.find_first_of("\r\n"));
}

ProbeResult with_first_line(ProbeResult result) {
  result.version = first_line(result.version);
  return result;
}

}  // namespace

struct Probes::Answer {
  std::string output_or(std::string fallback) const {
    if (output.empty()) return fallback;
    return output;
  }
  /// The first line of a success.
  std::string version_or(std::string fallback) const {
    if (succeeded && !output.empty()) return first_line(output);
    return fallback;
  }

  bool succeeded = false;
  std::string output;
};

Probes::Answer Probes::ask(const Path& program, std::vector<std::string> args, std::chrono::seconds timeout) const {
  args.insert(args.begin(), to_utf8(program));
  try {
    const auto result = run_briefly({.args = args, .env = tools_.runtime_env()}, timeout, stop_);
    return {result.ok(), text::trim(result.output.empty() ? result.errors : result.output)};
  } catch (const std::runtime_error& error) {
    return {.output = error.what()};
  }
}

Probes::Answer Probes::ask_version(const Path& program) const {
  return ask(program, {"--version"}, timeouts_.usual);
}

ProbeResult Probes::version_of(std::string_view name, const std::optional<Path>& program,
                               std::string if_missing) const {
  if (!program) return {.status = missing, .error = std::move(if_missing)};
  const Answer answer = ask_version(*program);
  if (answer.succeeded) return {.version = answer.output};
  return {.status = check_failed, .error = answer.output_or(fmt::format("无法执行 {} --version", name))};
}

ProbeResult Probes::homebrew() const {
  return with_first_line(version_of("brew", tools_.find_binary("brew"), "未检测到 Homebrew"));
}

ProbeResult Probes::winget() const {
  return with_first_line(
      version_of("winget", tools_.find_binary("winget"), "未检测到 winget（需要 Windows 10 1709+ 或 App Installer）"));
}

ProbeResult Probes::git() const {
  return version_of("git", tools_.find_binary("git"), "未检测到 git 命令");
}

ProbeResult Probes::claude_cli() const {
  return with_first_line(version_of("claude", tools_.claude_cli(), "未检测到 Claude Code CLI"));
}

ProbeResult Probes::pkg_manager() const {
  const auto name = find_package_manager(tools_);
  if (!name) return {.status = missing, .error = "未检测到 apt-get / dnf / yum"};
  return {.version = ask_version(tools_.find_binary(*name).value_or(*name)).version_or(*name)};
}

ProbeResult Probes::node() const {
  const auto copies = tools_.find_all_copies("node");
  if (copies.empty()) return {.status = missing, .error = "未检测到 node 命令"};
  const auto answers = core::side_by_side(copies, [&](const Path& copy) { return ask(copy, {"-v"}, timeouts_.usual); });

  std::vector<std::optional<Version>> versions;
  for (const Answer& answer : answers)
    versions.push_back(answer.succeeded ? parse_version(answer.output) : std::nullopt);
  // The first of the highest, and so the very first when none has a version.
  const auto best = std::ranges::max_element(versions) - versions.begin();
  const Path& copy = copies[best];
  const Answer& answer = answers[best];

  if (!versions[best]) {
    const std::string note = answer.succeeded ? "无法解析版本 " + answer.output : answer.output_or("无法执行 node -v");
    return {.status = check_failed, .error = fmt::format("{}: {}", copy, note)};
  }
  const std::string version = fmt::format("{} ({})", answer.output, copy);
  if (versions[best]->front() >= MIN_NODE_MAJOR) return {.version = version};
  return {version_too_low, version,
          fmt::format("当前最高可用版本 {}，需要 Node.js {}+", answer.output, MIN_NODE_MAJOR)};
}

ProbeResult Probes::writable_dirs() const {
  std::vector<std::string> writable;
  for (const Path& folder : folders_to_write(tools_.platform())) {
    if (is_writable(folder)) writable.push_back(to_utf8(folder));
  }
  if (writable.empty()) return {.status = check_failed, .error = "未找到可写运行目录，请检查系统权限设置"};
  return {.version = text::join(writable, ", ")};
}

ProbeResult Probes::docker() const {
  const auto docker = tools_.find_binary("docker");
  if (!docker) return {.status = missing, .error = "未检测到 docker 命令"};
  const Answer info = ask(*docker, {"info"}, timeouts_.docker_info);
  const Answer version = ask_version(*docker);
  if (info.succeeded) return {.version = version.succeeded ? first_line(version.output) : "docker 已就绪"};
  return {check_failed, version.version_or(""),
          info.output_or("检测到 docker 命令，但 Docker Desktop / Docker Engine 未启动")};
}

ProbeResult Probes::playwright() const {
  const auto npx = tools_.find_binary("npx");
  if (!npx) return {.status = missing, .error = "未检测到 npx，无法检查 Playwright"};
  const Answer answer = ask(*npx, {"playwright", "--version"}, timeouts_.playwright);
  if (!answer.succeeded) return {.status = missing, .error = "未检测到 Playwright，请运行 npx playwright install"};
  return {.version = answer.version_or("已安装")};
}

std::optional<std::string> find_package_manager(const Toolbox& tools) {
  for (const char* name : {"apt-get", "dnf", "yum"}) {
    if (tools.find_binary(name)) return name;
  }
  return std::nullopt;
}

}  // namespace quorvin::runtime

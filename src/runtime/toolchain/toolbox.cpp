#include "runtime/toolchain/toolbox.h"

#include <algorithm>
#include <array>

#include "base/files.h"
#include "core/cli/cli_path_finder.h"

namespace quorvin::runtime {
namespace {

constexpr std::array MACOS_FOLDERS = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
constexpr std::array LINUX_FOLDERS = {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"};
constexpr std::array HOME_FOLDERS = {".local/bin", ".volta/bin",        ".npm-global/bin",
                                     ".yarn/bin",  ".local/share/pnpm", ".asdf/shims"};
constexpr std::array WINDOWS_EXTENSIONS = {".exe", ".cmd", ".bat", ".ps1", ""};

std::vector<Path> windows_candidates(const std::string& name) {
  const std::array folders = {
      folder_from_env("LOCALAPPDATA") / "Programs" / "Microsoft VS Code" / "bin",
      folder_from_env("APPDATA") / "npm",
      folder_from_env("LOCALAPPDATA") / "npm",
      program_files() / "nodejs",
      folder_from_env("ProgramFiles(x86)", R"(C:\Program Files (x86))") / "nodejs",
      program_files() / "Docker" / "Docker" / "resources" / "bin",
      folder_from_env("USERPROFILE") / "scoop" / "shims",
      folder_from_env("USERPROFILE") / ".volta" / "bin",
  };
  std::vector<Path> candidates;
  for (const Path& folder : folders) {
    if (folder.is_relative()) continue;  // Its variable is not set.
    for (const char* extension : WINDOWS_EXTENSIONS) candidates.push_back(folder / (name + extension));
  }
  return candidates;
}

std::vector<Path> posix_candidates(const std::string& name, os::Platform platform) {
  const Path home = os::home_dir();
  std::vector<Path> candidates;
  for (const char* folder : platform == os::Platform::macos ? MACOS_FOLDERS : LINUX_FOLDERS) {
    candidates.push_back(Path(folder) / name);
  }
  for (const char* folder : HOME_FOLDERS) candidates.push_back(home / folder / name);

  auto versions = files::list(home / ".nvm/versions/node");
  std::ranges::reverse(versions);
  for (const Path& version : versions) candidates.push_back(version / "bin" / name);
  return candidates;
}

}  // namespace

Toolbox::Toolbox(os::Platform platform, const std::stop_token& stop)
    : platform_(platform),
      claude_cli_(core::find_claude_cli(stop, platform)),
      runtime_env_(core::enrich_env_for_cli(os::current_environment(), claude_cli_)) {}

std::optional<Path> Toolbox::find_binary(const std::string& name) const {
  const auto copies = find_all_copies(name);
  return copies.empty() ? std::nullopt : std::optional(copies.front());
}

std::vector<Path> Toolbox::find_all_copies(const std::string& name) const {
  const auto on_path = os::find_program(name, runtime_env_);
  auto copies = platform_ == os::Platform::windows ? windows_candidates(name) : posix_candidates(name, platform_);
  std::erase_if(copies, [&](const Path& copy) { return copy == on_path || !os::is_executable_file(copy); });
  if (on_path) copies.insert(copies.begin(), *on_path);
  return copies;
}

Path folder_from_env(const std::string& variable, const Path& fallback) {
  const std::string folder = os::get_env(variable).value_or("");
  return folder.empty() ? fallback : to_path(folder);
}

Path program_files() {
  return folder_from_env("ProgramFiles", R"(C:\Program Files)");
}

}  // namespace quorvin::runtime

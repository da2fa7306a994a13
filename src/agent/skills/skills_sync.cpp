#include "agent/skills/skills_sync.h"

#include <algorithm>
#include <array>

#include "agent/skills/skill.h"
#include "base/text.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/platform.h"
#include "os/wait.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.utils.skills_sync");
constexpr const char* VERSION_FILE = "version.txt";
constexpr std::array NEVER_COPIED = {".git", "node_modules", "__pycache__", ".DS_Store"};
constexpr Duration LOCK_RETRY_DELAY = 20ms;
constexpr auto LOCK_TIMEOUT = os::PLATFORM == os::Platform::windows ? std::optional<Duration>(10s) : std::nullopt;

std::string stated_version(const Path& folder) {
  return text::trim(files::try_read_text(folder / VERSION_FILE).value_or(""));
}

std::string platform_version(const Path& folder) {
  if (files::exists(folder / VERSION_FILE)) return stated_version(folder);
  std::optional<TimePoint> newest;
  for (const Path& file : files::list_recursively(folder)) newest = std::max(newest, time::modified(file));
  if (!newest) logger.debug("No files found in platform skills dir to compute version: {} is empty", folder);
  return std::to_string(
      std::chrono::floor<std::chrono::seconds>(newest.value_or(TimePoint()).time_since_epoch()).count());
}

/// Holds between threads as well as processes, until the file is closed. None when a stop comes first.
std::optional<os::File> take_lock(const Path& path, const std::stop_token& stop) {
  fs::create_directories(path.parent_path());
  os::File file(path, os::File::Mode::append);
  const WaitLimit limit(stop, LOCK_TIMEOUT);
  while (!file.try_lock()) {
    if (limit.expired()) throw std::system_error(make_error_code(std::errc::timed_out), to_utf8(path));
    if (!sleep_for(LOCK_RETRY_DELAY, stop)) return std::nullopt;
  }
  if (file.size() > 0 && !fs::is_symlink(path)) fs::resize_file(path, 0);
  return file;
}

/// Each entry of `source` takes the place of its namesake in `target`; the other entries there stay.
void replace_entries(const Path& source, const Path& target, const Path& except = {}) {
  fs::create_directories(target);
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const Path name = entry.path().filename();
    if (name == except || text::is_one_of(to_utf8(name), NEVER_COPIED)) continue;
    fs::remove_all(target / name);
    if (entry.is_directory()) {
      replace_entries(entry, target / name);
    } else {
      fs::copy_file(entry, target / name);
    }
  }
}

}  // namespace

bool sync_skills_to_project(const Path& project_dir, const std::stop_token& stop) {
  const Path source = core::resolve_resource_dir("platform-skills");
  if (!files::exists(source)) return false;
  const Path target = skills_dir(project_dir);
  const std::string version = platform_version(source);
  const auto is_current = [&] { return !version.empty() && stated_version(target) == version; };
  if (is_current()) return false;

  const auto lock = take_lock(target.parent_path() / ".skills_sync.lock", stop);
  if (!lock || is_current()) return false;
  if (files::exists(target) && fs::equivalent(source, target)) return false;
  // The version goes first and comes last, so that nobody takes half a copy for a whole one.
  fs::remove(target / VERSION_FILE);
  replace_entries(source, target, VERSION_FILE);
  os::replace_file(target / VERSION_FILE, version);
  return true;
}

}  // namespace quorvin::agent

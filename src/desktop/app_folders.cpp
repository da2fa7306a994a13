#include "desktop/app_folders.h"

#include "os/known_folders.h"
#include "os/platform.h"

namespace quorvin::desktop {

AppFolders AppFolders::of_this_system() {
  AppFolders folders;
  try {
    folders.resources = os::executable_path().parent_path();
  } catch (const std::system_error&) {
    // The start-up reports it, once there is a window to do that in.
  }
  if constexpr (os::PLATFORM == os::Platform::macos) {
    folders.app_log = os::home_dir() / "Library/Logs" / BUNDLE_IDENTIFIER;
  } else if (const auto local = os::local_data_dir()) {
    folders.app_log = *local / BUNDLE_IDENTIFIER / "logs";
  }
  if (const auto roaming = os::roaming_data_dir()) folders.app_data = *roaming / BUNDLE_IDENTIFIER;
  return folders;
}

std::optional<Path> AppFolders::logs() const {
  if (app_log) return app_log;
  return app_data ? std::optional(*app_data / "logs") : std::nullopt;
}

Path AppFolders::host_log() const {
  return logs().value_or(os::temp_dir()) / LOG_FILE_NAME;
}

}  // namespace quorvin::desktop

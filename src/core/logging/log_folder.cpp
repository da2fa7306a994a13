#include "core/logging/log_folder.h"

#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/environment.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.trace_service");

}  // namespace

std::vector<Path> log_folder_candidates(os::Platform platform) {
  std::vector<Path> candidates;
  if (const auto given = text::trim(os::get_env("DELVARE_DESKTOP_LOG_DIR").value_or("")); !given.empty()) {
    candidates.push_back(to_path(given));
  }
  candidates.push_back(platform == os::Platform::macos ? os::home_dir() / "Library/Logs/Quorvin" : data_dir() / "logs");
  candidates.push_back(os::temp_dir() / "Quorvin" / "logs");
  return candidates;
}

Path choose_app_log() {
  for (const Path& folder : log_folder_candidates()) {
    try {
      os::append_to_file(folder / APP_LOG, "");
      return folder / APP_LOG;
    } catch (const std::system_error&) {
      continue;
    }
  }
  return fs::current_path() / APP_LOG;
}

Path log_folder() {
  for (const Path& folder : log_folder_candidates()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return folder;
    logger.debug("Desktop log dir candidate {} unavailable: {}", folder, error.message());
  }
  return fs::current_path();
}

}  // namespace quorvin::core

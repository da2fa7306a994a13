#pragma once

#include <optional>

#include "os/path.h"

namespace quorvin::desktop {

inline constexpr const char* BUNDLE_IDENTIFIER = "com.delvare.desktop";
inline constexpr const char* LOG_FILE_NAME = "desktop-host.log";

/// The host's places; each is none when the system won't say.
struct AppFolders {
  static AppFolders of_this_system();

  /// The folder of the host's log and the server's.
  std::optional<Path> logs() const;
  /// The file of the host's own lines.
  Path host_log() const;

  std::optional<Path> resources;  ///< The folder that holds the host program.
  std::optional<Path> app_log;
  std::optional<Path> app_data;
};

}  // namespace quorvin::desktop

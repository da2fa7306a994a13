#pragma once

#include <vector>

#include "os/path.h"
#include "os/platform.h"

namespace quorvin::core {

inline constexpr const char* APP_LOG = "app.log";
inline constexpr const char* HOST_LOG = "desktop-host.log";

/// Where app.log, the traces and the desktop host's log may live, best first.
std::vector<Path> log_folder_candidates(os::Platform platform = os::PLATFORM);

/// app.log in the first candidate where it can be written, else in the working folder.
Path choose_app_log();

/// The first candidate that exists or can be made, else the working folder. Found anew at each call.
Path log_folder();

}  // namespace quorvin::core

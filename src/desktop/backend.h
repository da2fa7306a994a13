#pragma once

#include <memory>
#include <string>

#include "desktop/app_folders.h"
#include "desktop/app_state.h"
#include "desktop/host_logger.h"

// The server as the host's child. The text of an exception from here is what the user gets to read.
namespace quorvin::desktop {

inline constexpr const char* BACKEND_URL = "http://127.0.0.1:38000";
inline constexpr int READINESS_ATTEMPTS = 60;
inline constexpr Duration READINESS_INTERVAL = 500ms;
inline constexpr Duration PROBE_TIMEOUT = 2s;

struct BackendOptions {
  std::string url = BACKEND_URL;
  Duration readiness_interval = READINESS_INTERVAL;
};

Path resolve_backend_executable(const AppFolders& folders);

std::unique_ptr<os::Process> spawn_backend(const Path& executable, const AppFolders& folders, const HostLogger& logger);

/// False when it was stopped first.
bool wait_for_backend_ready(const BackendOptions& options, const HostLogger& logger, const std::stop_token& stop);

void shutdown_backend(AppState& state);

}  // namespace quorvin::desktop

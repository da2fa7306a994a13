#pragma once

#include "base/json.h"
#include "os/platform.h"
#include "os/wait.h"

namespace quorvin::runtime {

/// Lets the user choose in the system's own dialog: {success, path} or {success, error}. Never throws.
Json select_folder(const std::stop_token& stop, os::Platform platform = os::PLATFORM, Duration timeout = 60s);

}  // namespace quorvin::runtime

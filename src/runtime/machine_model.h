#pragma once

#include <stop_token>
#include <string>

#include "os/platform.h"

namespace quorvin::runtime {

/// What its maker calls this computer, such as "MacBookPro18,3". Empty when the system won't say.
std::string machine_model(const std::stop_token& stop, os::Platform platform = os::PLATFORM);

}  // namespace quorvin::runtime

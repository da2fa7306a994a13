#pragma once

// For the files of this folder only.

#include "core/logging/logger.h"

namespace quorvin::core {

inline constexpr Logger port_logger("backend.port_manager");

}  // namespace quorvin::core

#pragma once

#include "base/json.h"
#include "core/logging/logger.h"

namespace quorvin::runtime {

inline constexpr core::Logger system_logger("backend.services.system_service");

inline Json unsuccessful(std::string_view error) {
  return {{"success", false}, {"error", error}};
}

/// For what went wrong, as opposed to what the user or the machine didn't have.
inline Json logged_failure(std::string_view what, std::string_view cause) {
  const std::string error = fmt::format("{}: {}", what, cause);
  system_logger.error("{}", error);
  return unsuccessful(error);
}

}  // namespace quorvin::runtime

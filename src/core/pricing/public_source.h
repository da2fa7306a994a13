#pragma once

#include "base/json.h"
#include "os/wait.h"

namespace quorvin::core {

/// A JSON document that a public service offers to anybody.
struct PublicSource {
  /// Throws std::runtime_error.
  Json fetch(const std::stop_token& stop) const;

  const char* host_setting;  ///< The variable that names another scheme and host.
  const char* default_host;
  const char* path;
  Duration timeout;
};

}  // namespace quorvin::core

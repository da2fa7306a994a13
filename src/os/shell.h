#pragma once

#include <string>
#include <vector>

#include "os/platform.h"

namespace quorvin::os {

/// The arguments of a Command that has the system's shell read `script`, which must hold nothing from outside.
inline std::vector<std::string> shell_args(const std::string& script, Platform platform = PLATFORM) {
  if (platform == Platform::windows) return {"cmd.exe", "/d", "/s", "/c", script};
  return {"/bin/sh", "-c", script};
}

}  // namespace quorvin::os

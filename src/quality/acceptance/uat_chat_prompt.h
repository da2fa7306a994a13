#pragma once

#include <string>

#include "os/path.h"

namespace quorvin::quality {

/// The acceptance chat's instructions, and how far the project's acceptance is at this moment.
std::string build_uat_system_prompt(const Path& project_dir);

}  // namespace quorvin::quality

#pragma once

#include <string>

#include "base/json.h"

namespace quorvin::runtime {

/// The shipped skill runtime-docker, or one sentence where that is missing.
std::string compose_system_prompt();

std::string compose_task_message(const Path& project_dir, const Json& allocated_ports);

}  // namespace quorvin::runtime

#pragma once

#include <string>

#include "os/path.h"

namespace quorvin::core {

/// A report for the user on what the journal tells of the latest attempt to add a requirement.
std::string analyze_add_requirement_failure(const Path& agent_log);

}  // namespace quorvin::core

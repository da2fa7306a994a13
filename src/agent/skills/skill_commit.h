#pragma once

#include <stop_token>
#include <string>

#include "os/path.h"

namespace quorvin::agent {

/// Stages `pathspec` and commits, in whichever repository holds `folder`. What git makes of that is ignored; when it
/// can't be started or doesn't finish, this throws std::runtime_error.
void commit_skills(const Path& folder, const std::string& pathspec, const std::string& message,
                   const std::stop_token& stop);

}  // namespace quorvin::agent

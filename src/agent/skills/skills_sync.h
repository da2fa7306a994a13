#pragma once

#include <stop_token>

#include "os/path.h"

namespace quorvin::agent {

/// Brings the shipped platform skills in a project to their current version; the project's other skills stay. False
/// when there was nothing to do, or a stop came while another thread or process was at it. Throws std::system_error.
bool sync_skills_to_project(const Path& project_dir, const std::stop_token& stop = {});

}  // namespace quorvin::agent

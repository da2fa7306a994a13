#pragma once

#include <optional>
#include <string>

#include "os/path.h"

// What the acceptance agent is told about a project. Nothing here throws: where something can't be read, the text says
// so or leaves it out.
namespace quorvin::quality {

/// The beginnings of the last messages of the product chat.
std::string load_requirements(const Path& project_dir);

std::string analyze_project_structure(const Path& project_dir);

/// As in "React, FastAPI".
std::string get_tech_stack(const Path& project_dir);

/// The milestones with their features: that of one domain, or all for an empty one. None when there is no milestone.
std::optional<std::string> build_milestone_context(const Path& project_dir, std::string_view domain);

}  // namespace quorvin::quality

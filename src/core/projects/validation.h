#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// How a project is linted, built and tested in a browser: {enabled, lint, build, playwright}, and whatever else its
// owner has added.
namespace quorvin::core {

Json default_validation();

/// {lint, build, playwright}, from the project's package.json and vite configuration.
Json detect_validation_commands(const Path& project_dir);

/// None while the project has no frontend port.
std::optional<std::string> allocated_frontend_url(const Path& project_dir);

}  // namespace quorvin::core

#pragma once

#include "core/settings/config.h"

namespace quorvin::projects {

/// The project's own settings beside the global ones, and those that are in force.
Json get_project_settings(const Path& project_dir, const core::Config& config);

/// Saves the known keys of `changes` one by one. The first that is rejected ends it, and those before it stay saved.
Json update_project_settings(const Path& project_dir, const core::Config& config, const Json& changes);

}  // namespace quorvin::projects

#pragma once

#include "base/json.h"

// A project's description of itself: architecture, stack, services, commands and milestones. Only models write it, so
// any key may be absent or of another type.
namespace quorvin::core {

/// .delvare/project-meta.json
Path project_meta_path(const Path& project_dir);

/// Null for a file that is missing or, with a warning, can't be read or parsed.
Json load_project_meta(const Path& project_dir);

/// The description's "seed_data"; null when there is none.
Json get_seed_data_config(const Path& project_dir);

}  // namespace quorvin::core

#pragma once

#include <optional>

#include "os/path.h"

namespace quorvin::core {

/// The port, from 1024 to 65535, that a project's own files configure. Files that can't be read are skipped.
std::optional<int> detect_project_port(const Path& project_dir);

}  // namespace quorvin::core

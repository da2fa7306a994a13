#pragma once

#include <optional>

#include "os/path.h"

namespace quorvin::os {

/// What a symbolic link points to, as it was written; none for anything else. On Windows std::filesystem can't tell.
std::optional<Path> symbolic_link_target(const Path& path);

}  // namespace quorvin::os

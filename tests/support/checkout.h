#pragma once

#include "os/path.h"

// For reading only: no test writes here, and no server runs here.
namespace quorvin::test {

Path source_dir();
Path build_dir();

/// Brings a large program from there to `target`, which it returns.
Path link_or_copy(const Path& program, const Path& target);

}  // namespace quorvin::test

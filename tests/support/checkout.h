#pragma once

#include "os/path.h"

// For reading only: no test writes here, and no server runs here.
namespace quorvin::test {

Path source_dir();
Path build_dir();

}  // namespace quorvin::test

#pragma once

#include <optional>

#include "os/path.h"

// Where this system wants a user's programs to keep their data. None when it won't say.
namespace quorvin::os {

/// For what stays on this machine.
std::optional<Path> local_data_dir();
/// For what follows the user from machine to machine. Only Windows tells the two apart.
std::optional<Path> roaming_data_dir();

}  // namespace quorvin::os

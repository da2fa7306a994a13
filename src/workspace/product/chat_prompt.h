#pragma once

#include <string>

#include "os/path.h"

namespace quorvin::workspace {

/// For a new session of the product chat. It recalls the latest messages, of whichever window.
std::string build_product_system_prompt(const Path& project_dir);

}  // namespace quorvin::workspace

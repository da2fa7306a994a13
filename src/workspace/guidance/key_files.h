#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::workspace {

/// Where a newcomer to a project should look first. All is relative to the project folder.
struct KeyFiles {
  /// `structure` is that of the project description, and names the two sides' folders.
  static KeyFiles scan(const Path& project_dir, const Json& structure);

  std::vector<std::string> backend_patterns;
  std::vector<std::string> frontend_patterns;
  std::vector<std::string> implemented;  ///< The source files that were changed last, newest first.
};

}  // namespace quorvin::workspace

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/path.h"

namespace quorvin::pipeline {

struct TestFramework {
  std::string framework;
  std::string command;  ///< For a shell in the project's folder.
  std::string type;
};

/// How the project runs its tests of a target: "backend", "frontend", "all", "unit" or "e2e".
std::optional<TestFramework> detect_test_framework(const Path& project_dir, std::string_view target);

}  // namespace quorvin::pipeline

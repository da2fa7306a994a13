#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// What the initializer is told.
struct ProjectBrief {
  std::string user_prompt;
  std::string mode = "create";  ///< Or "import".
};

/// For a project without a feature list: the initializer as session 1, then the gate and the contracts on what it
/// wrote. False when the run ends here, because these failed or the user has paused it meanwhile.
bool initialize_if_new(const Run& run, const ProjectBrief& brief);

}  // namespace quorvin::pipeline

#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// What the initializer is told.
struct ProjectBrief {
  std::string user_prompt;
  std::string mode = "create";  ///< Or "import".
};

/// For a project without a feature list: the initializer as session 1, then the gate and the contracts on what it
/// wrote. False when the run ends here, because these failed or the user has paused or stopped it meanwhile; an
/// initializer that was cut short is not judged, and the next start takes its work up again.
bool initialize_if_new(const Run& run, const ProjectBrief& brief);

/// For a project whose feature list an initializer wrote without its work being checked since: the gate and the
/// contracts, before any session works on it. False as above.
bool check_unchecked_initialization(const Run& run);

}  // namespace quorvin::pipeline

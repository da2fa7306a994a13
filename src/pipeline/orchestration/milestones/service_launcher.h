#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

struct LaunchResult {
  std::optional<std::string> error;  ///< None when the services are ready.
};

/// Starts the project's containers unless its services answer already, and waits until they do. A project whose
/// description declares no services at all has nothing to start, and is ready as it is.
LaunchResult ensure_service_ready(const Run& run);

}  // namespace quorvin::pipeline

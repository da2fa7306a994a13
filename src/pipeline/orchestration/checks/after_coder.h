#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// The gate for the feature that a session completed, with fix sessions while it fails, and for a "P0" feature the
/// evaluation. The feature stays completed whatever they find, and what fails in here is only logged.
void check_after_coder(const Run& run, FeatureId completed);

}  // namespace quorvin::pipeline

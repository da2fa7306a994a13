#pragma once

#include <stop_token>

#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/verification/gate_result.h"

namespace quorvin::pipeline {

/// What the user is shown for the review of a milestone: where to try it, with which account, and how its smoke tests
/// went in `gate`. Each link is probed, so that none is offered as working that isn't.
Json describe_checkpoint(const Path& project_dir, const Milestone& milestone, const GateResult& gate,
                         const std::stop_token& stop);

}  // namespace quorvin::pipeline

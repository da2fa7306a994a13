#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// Has the coding CLI run each action's skill, in turn. One that fails is reported, and keeps no other from running.
void execute_fix_actions(const Run& run, const std::vector<FixAction>& actions);

}  // namespace quorvin::pipeline

#pragma once

#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/verification/evaluation/evaluation_result.h"
#include "pipeline/verification/gate_result.h"

namespace quorvin::pipeline {

std::string feature_fix_prompt(const GateResult& gate, int attempt, int max_attempts, const Path& project_dir);

/// `check` names the gate that failed.
std::string milestone_fix_prompt(const GateResult& gate, const Milestone& milestone, std::string_view check);

/// None for a skill that we don't know.
std::optional<std::string> skill_prompt(const FixAction& action);

}  // namespace quorvin::pipeline

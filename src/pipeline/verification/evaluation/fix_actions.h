#pragma once

#include "pipeline/stores/features/feature.h"
#include "pipeline/verification/evaluation/evaluation_result.h"

namespace quorvin::pipeline {

/// For a weak score, one action for each weak dimension. Both throw std::runtime_error where a score is no number.
std::vector<FixAction> generate_fix_actions(const EvaluationResult& result, const Feature& feature);
std::vector<FixAction> generate_fix_actions_for_milestone(const EvaluationResult& result, const Json& milestone);

}  // namespace quorvin::pipeline

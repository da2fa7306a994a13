#pragma once

#include <string>

#include "pipeline/stores/features/feature.h"
#include "pipeline/verification/evaluation/evaluation_context.h"

namespace quorvin::pipeline {

std::string feature_evaluation_prompt(const Feature& feature, const FeatureContext& context);
std::string milestone_evaluation_prompt(const Json& milestone, const Features& completed,
                                        const MilestoneContext& context);

}  // namespace quorvin::pipeline

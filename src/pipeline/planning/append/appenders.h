#pragma once

#include "pipeline/planning/append/new_requirement.h"
#include "pipeline/planning/planning_job.h"

// Each has a model split the requirement into features, and adds these to the list as it is by then. `existing` is what
// the model is shown. A stop and a failure of the model throw.
namespace quorvin::pipeline {

/// By one call of the coding CLI in its JSON-schema mode.
AppendResult append_dev_requirements_v4(const PlanningJob& job, const Features& existing,
                                        const NewRequirement& requirement);

/// By tool calls over the model API. Each batch is saved as it comes.
AppendResult append_dev_requirements_v3(const PlanningJob& job, const Features& existing,
                                        const NewRequirement& requirement);

}  // namespace quorvin::pipeline

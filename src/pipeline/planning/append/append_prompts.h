#pragma once

#include "pipeline/planning/append/new_requirement.h"
#include "pipeline/planning/model/plan_prompt.h"

// Both tell the model of the project's stack, its milestones and the `existing` features.
namespace quorvin::pipeline {

PlanPrompt build_tool_loop_append_prompt(const Path& project_dir, const Features& existing,
                                         const NewRequirement& requirement);
PlanPrompt build_schema_append_prompt(const Path& project_dir, const Features& existing,
                                      const NewRequirement& requirement);

}  // namespace quorvin::pipeline

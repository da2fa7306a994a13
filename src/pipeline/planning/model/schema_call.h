#pragma once

#include "pipeline/planning/model/plan_prompt.h"
#include "pipeline/planning/planning_job.h"

namespace quorvin::pipeline {

struct StructuredAnswer {
  Json output;  ///< An object.
  CostInfo cost;
};

/// One run of the coding CLI in its JSON-schema mode, without a time limit. From output that can't be used as it is,
/// the model API is asked to extract the object. Throws PlanningCancelled, or with a text for the user.
StructuredAnswer run_cli_json_schema(const PlanningJob& job, const PlanPrompt& prompt, const Json& schema);

}  // namespace quorvin::pipeline

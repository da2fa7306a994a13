#pragma once

#include "pipeline/planning/planning_job.h"

namespace quorvin::pipeline {

/// Asks the model API, up to five times, for the object of that schema that a text holds. None when that fails or the
/// job is stopped; never throws.
std::optional<Json> extract_json_via_llm(const PlanningJob& job, std::string_view raw_text, const Json& schema);

}  // namespace quorvin::pipeline

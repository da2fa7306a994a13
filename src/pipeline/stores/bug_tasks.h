#pragma once

#include "pipeline/stores/bug_reports.h"
#include "pipeline/stores/features/feature.h"

// The records of the bug-task list. Change that through FeatureList::bug_tasks_of(project_dir).update().
namespace quorvin::pipeline {

/// What the coding agent is told: the report, and what its analysis found.
std::string describe_bug_fix(const BugReport& report);

/// Those that were made for this report.
Features tasks_of_report(Features tasks, std::string_view bug_id);

/// Appends a pending task with the next id, and returns that. `members` follow the standard ones, and name what the
/// task fixes: {"bug_id": ...} or {"error_id": ...}.
FeatureId append_bug_task(Features& tasks, const std::string& description, const Json& members);

}  // namespace quorvin::pipeline

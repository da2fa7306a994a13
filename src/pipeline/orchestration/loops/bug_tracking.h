#pragma once

#include "pipeline/orchestration/run.h"
#include "pipeline/stores/bug_reports.h"

// Keeps the bug reports in step with what the runs do about them.
namespace quorvin::pipeline {

/// Sets the status and emits `bug_update`; with `from`, only for a report that has that status. False when it didn't.
bool move_report(const Run& run, const std::string& bug_id, BugStatus status, std::optional<BugStatus> from = {});

// A report's `feature_id` is that of a feature or of a bug task, and the two lists use the same numbers. So each list
// has its own way to its reports. These two only log what fails.
void fix_reports_of_features(const Run& run, const std::vector<FeatureId>& completed);
void fix_reports_of_tasks(const Run& run, const std::vector<FeatureId>& completed);

/// Moves the newest queued report to "fixing", and sees to it that it has a task. False when the queue is empty.
bool take_next_queued_report(const Run& run);

}  // namespace quorvin::pipeline

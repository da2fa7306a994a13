#pragma once

#include "pipeline/stores/test_runs/test_reports.h"
#include "pipeline/stores/test_runs/test_run.h"

namespace quorvin::pipeline {

/// The project's .delvare/testing, which is created when missing.
Path get_testing_dir(const Path& project_dir);

/// {"runs": [...]}: the last 50, the newest first. These two throw for a damaged file, and leave it as it is.
Json load_test_runs(const Path& project_dir);
void save_test_run(const Path& project_dir, const Json& run);

/// Saves the run and writes its report, whose path it returns. A failure of either is only logged.
std::optional<Path> persist_test_run_and_report(const Path& project_dir, const Json& run,
                                                ReportFormat format = ReportFormat::markdown);

}  // namespace quorvin::pipeline

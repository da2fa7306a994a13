#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// `run` is a TestRun, or a record of the history.
namespace quorvin::pipeline {

enum class ReportFormat { markdown, html };

/// These two throw std::invalid_argument for a run without its summary, its tests or a valid timestamp.
std::string generate_markdown_report(const Json& run);
std::string generate_html_report(const Json& run);

/// The project's .delvare/testing/reports.
Path reports_dir(const Path& project_dir);

/// Writes <run id>.<extension> there. Throws, also for an id that is no file name.
Path save_report(const Path& project_dir, std::string_view run_id, std::string_view content,
                 std::string_view extension);

/// Generates and saves. A failure is logged, and gives none.
std::optional<Path> auto_generate_report(const Path& project_dir, const Json& run,
                                         ReportFormat format = ReportFormat::markdown);

}  // namespace quorvin::pipeline

#pragma once

#include "base/json.h"

// The reports of a project's test runs, as files.
namespace quorvin::quality {

/// Writes the report of a run as "markdown", "html" or "json". None for any other format.
std::optional<Path> write_test_report(const Path& project_dir, const Json& run, std::string_view format);

/// {name, filename, size, created_at} of each one in Markdown, the newest first.
Json list_test_reports(const Path& project_dir);

/// Of any format. None when there is no such file.
std::optional<std::string> read_test_report(const Path& project_dir, std::string_view filename);

}  // namespace quorvin::quality

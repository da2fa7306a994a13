#pragma once

#include <stop_token>

#include "base/json.h"

namespace quorvin::quality {

struct StatementCounts {
  std::int64_t statements = 0;
  std::int64_t missing = 0;
  std::int64_t covered = 0;
};

struct FileCoverage {
  std::string file;
  double percent = 0;
  StatementCounts counts;
};

struct Coverage {
  double total_percent = 0;  ///< The front end's where it has one, else the back end's.
  std::vector<FileCoverage> files;
  StatementCounts summary;  ///< Of the back end alone.
};

void to_json(Json& json, const StatementCounts& counts);
void to_json(Json& json, const FileCoverage& file);
void to_json(Json& json, const Coverage& coverage);

/// Runs the project's coverage tools for a target, and reads the reports that it then has, old ones too. None when they
/// name no file, or the back end's can't be had.
std::optional<Coverage> run_coverage_analysis(const Path& project_dir, std::string_view target,
                                              const std::stop_token& stop);

}  // namespace quorvin::quality

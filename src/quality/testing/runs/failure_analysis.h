#pragma once

#include "pipeline/stores/features/feature.h"

namespace quorvin::quality {

struct FailureAnalysis {
  std::string root_cause;
  std::vector<std::string> affected_files;
  std::string fix_suggestion;
  bool urgent = false;
};

void to_json(Json& json, const FailureAnalysis& analysis);

/// A guess from the keywords in a failed test's error and the files in its stack trace. No model is asked.
FailureAnalysis analyze_test_failure(const Json& test);

/// Appends a bug-fix feature for each failed test to the feature list, and returns them. Throws for a damaged list.
pipeline::Features create_fix_features(const Path& project_dir, const std::vector<Json>& tests);

}  // namespace quorvin::quality

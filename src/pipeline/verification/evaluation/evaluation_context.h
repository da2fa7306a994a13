#pragma once

#include <stop_token>
#include <vector>

#include "os/path.h"

// What the evaluating model is told about a project's folder.
namespace quorvin::pipeline {

struct FeatureContext {
  std::vector<Path> changed_files;
  std::vector<Path> test_files;
  bool has_readme = false;
};

struct MilestoneContext {
  bool has_compose_file = false;
  bool has_readme = false;
  bool has_api_docs = false;
};

/// These two throw for a damaged project-meta.json.
FeatureContext gather_feature_context(const Path& project_dir, const std::stop_token& stop);
MilestoneContext gather_milestone_context(const Path& project_dir);

}  // namespace quorvin::pipeline

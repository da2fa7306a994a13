#pragma once

#include <memory>

#include "pipeline/orchestration/project_state.h"

namespace quorvin::pipeline {

using ProjectStatePtr = std::shared_ptr<ProjectState>;

/// The run state of each project that has one. A loop keeps the one that it began with, also when that is replaced or
/// removed here. Safe to use from any thread.
class ProjectStates {
 public:
  /// Null when the project has none.
  ProjectStatePtr find(const std::string& project_id) const;
  ProjectStatePtr find_or_create(const std::string& project_id, const Path& project_dir);
  std::vector<std::string> project_ids() const;

  /// Replaces the one that its project has.
  void put(const ProjectStatePtr& state);
  void remove(const std::string& project_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ProjectStatePtr> states_;
};

}  // namespace quorvin::pipeline

#include "pipeline/orchestration/project_states.h"

namespace quorvin::pipeline {

ProjectStatePtr ProjectStates::find(const std::string& project_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = states_.find(project_id);
  return found == states_.end() ? nullptr : found->second;
}

ProjectStatePtr ProjectStates::find_or_create(const std::string& project_id, const Path& project_dir) {
  if (auto state = find(project_id)) return state;
  auto created = std::make_shared<ProjectState>(project_id, project_dir);  // Reads files, so not under the lock.
  const std::lock_guard lock(mutex_);
  return states_.try_emplace(project_id, std::move(created)).first->second;
}

std::vector<std::string> ProjectStates::project_ids() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, state] : states_) ids.push_back(id);
  return ids;
}

void ProjectStates::put(const ProjectStatePtr& state) {
  const std::lock_guard lock(mutex_);
  states_[state->project_id()] = state;
}

void ProjectStates::remove(const std::string& project_id) {
  const std::lock_guard lock(mutex_);
  states_.erase(project_id);
}

}  // namespace quorvin::pipeline

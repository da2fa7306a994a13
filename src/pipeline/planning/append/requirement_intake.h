#pragma once

#include "pipeline/orchestration/event_bus.h"
#include "pipeline/planning/append/new_requirement.h"
#include "pipeline/planning/planning_services.h"

namespace quorvin::agent {
class CLITaskManager;
}

namespace quorvin::pipeline {

/// Has a model turn a new requirement into further features at the end of a project's list. Safe to use from any
/// thread.
class RequirementIntake {
 public:
  /// A running plan generation turns everyone away but itself.
  enum class Caller { user, plan_generation };

  RequirementIntake(const PlanningServices& services, const agent::CLITaskManager& tasks, ProjectStates& states,
                    EventBus& events)
      : services_(services), tasks_(tasks), states_(states), events_(events) {}

  /// Blocks until the model has done, or `stop` or a forced stop of the project ends it. Starts no development.
  AppendResult add_requirement(const std::string& project_id, const Path& project_dir,
                               const NewRequirement& requirement, const std::stop_token& stop,
                               Caller caller = Caller::user);

 private:
  /// Why the project can't take a requirement; none when it is ready.
  std::optional<std::string> prepare(const ProjectState& state, const NewRequirement& requirement,
                                     const std::stop_token& stop, Caller caller) const;
  AppendResult append(const ProjectState& state, const NewRequirement& requirement, const std::stop_token& stop) const;
  AppendResult give_up(ProjectState& state, std::string error) const;

  const PlanningServices& services_;
  const agent::CLITaskManager& tasks_;
  ProjectStates& states_;
  EventBus& events_;
};

}  // namespace quorvin::pipeline

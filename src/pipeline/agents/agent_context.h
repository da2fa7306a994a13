#pragma once

#include "agent/runner/runner.h"

namespace quorvin::pipeline {

/// What a development run hands to each agent that works for it. The agents block for their whole session, and pass on
/// what their runners throw.
struct AgentContext {
  /// Whether the run was cancelled, or the user has paused or stopped it.
  bool should_stop() const {
    return stop.stop_requested() || (control && control->order() != agent::RunControl::Order::proceed);
  }

  agent::RunnerOptions runner_options(std::string agent_type) const {
    return {.project_dir = project_dir,
            .on_event = on_event,
            .control = control,
            .agent_type = std::move(agent_type),
            .provider_instance_id = provider_instance_id};
  }

  const agent::AgentRuntime& runtime;
  Path project_dir;
  agent::EventCallback on_event;
  agent::RunControl* control = nullptr;  ///< The run's state. It learns of each CLI that starts and ends.
  std::optional<std::string> provider_instance_id;
  std::stop_token stop;
};

}  // namespace quorvin::pipeline

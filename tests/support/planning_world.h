#pragma once

#include "agent/tasks/task_registry.h"
#include "core/projects/feature_file.h"
#include "pipeline/planning/append/requirement_intake.h"
#include "pipeline/planning/generation/plan_generator.h"
#include "support/agent_world.h"
#include "workspace/guidance/architect.h"
#include "workspace/guidance/design_md.h"

namespace quorvin::test {

/// A project and the services that planning needs, for tests without a server. Retries don't wait.
struct PlanningWorld : AgentWorld {
  Path hidden(const char* name) const { return project.path / ".delvare" / name; }
  Json features() const { return read_json(core::feature_list_path(project.path)); }
  std::string journal() const { return files::read_text(hidden("agent.log")); }

  core::ProjectRegistry registry;
  core::PortManager ports;
  workspace::Architect architect{runtime, registry, usage};
  workspace::DesignMatcher designs{config, registry, usage};
  pipeline::ProjectStates states;
  agent::CLITaskManager tasks{usage};
  pipeline::EventBus bus{states, tasks, config, usage};
  pipeline::PlanningServices planning{runtime, registry, ports, usage, architect, designs, 0s};
  pipeline::RequirementIntake intake{planning, tasks, states, bus};
  pipeline::PlanGenerator generator{planning, intake};
};

}  // namespace quorvin::test

#pragma once

#include "agent/runner/runtime.h"
#include "core/ports/port_manager.h"
#include "core/projects/registry.h"
#include "core/providers/instances.h"
#include "core/usage/usage_db.h"

namespace quorvin::workspace {
class Architect;
class DesignMatcher;
}  // namespace quorvin::workspace

namespace quorvin::pipeline {

/// What making a plan, or adding to one, needs of the server.
struct PlanningServices {
  const agent::AgentRuntime& agents;
  const core::ProjectRegistry& registry;
  core::PortManager& ports;
  core::UsageDb& usage;
  const workspace::Architect& architect;
  const workspace::DesignMatcher& designs;

  /// The wait after the first failed attempt to extract JSON from a text; each further one is that much longer.
  Duration extraction_delay = 5s;
};

/// Whether the coding CLI can hold this instance's model to a JSON schema. Any other model plans by tool calls.
bool supports_json_schema(const std::optional<core::ProviderInstance>& instance);

}  // namespace quorvin::pipeline

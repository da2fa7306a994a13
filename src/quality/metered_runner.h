#pragma once

#include "agent/runner/runner.h"
#include "core/projects/registry.h"
#include "core/usage/usage_db.h"

namespace quorvin::quality {

/// A runner with the project's provider, for work outside the task registry: it records its usage itself.
agent::CLIAgentRunner metered_runner(const agent::AgentRuntime& agents, core::UsageDb& usage,
                                     const core::Project& project, std::string agent_type);

}  // namespace quorvin::quality

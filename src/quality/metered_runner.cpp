#include "quality/metered_runner.h"

#include "core/logging/logger.h"
#include "core/projects/project_config.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.services.usage_db");

}  // namespace

agent::CLIAgentRunner metered_runner(const agent::AgentRuntime& agents, core::UsageDb& usage,
                                     const core::Project& project, std::string agent_type) {
  const auto record_usage = [&usage, project_id = project.id](const Json& event) {
    try {
      usage.record_event(project_id, event);
    } catch (const std::exception& error) {
      logger.warning("记录用量失败: {}", error.what());
    }
  };
  return agent::CLIAgentRunner(
      agents,
      {.project_dir = project.path,
       .on_event = record_usage,
       .agent_type = std::move(agent_type),
       .provider_instance_id = core::ProjectConfig(project.path).get_effective_provider_instance_id(agents.config)});
}

}  // namespace quorvin::quality

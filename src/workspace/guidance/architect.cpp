#include "workspace/guidance/architect.h"

#include "agent/runner/runner.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/projects/project_config.h"
#include "core/projects/project_meta.h"
#include "workspace/guidance/architect_prompts.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.utils.project_init");

constexpr std::size_t LOGGED_EVENT_LENGTH = 120;

}  // namespace

bool Architect::ensure_project_meta_exists(const Path& project_dir, std::string_view requirement,
                                           const std::stop_token& stop) const {
  const Path meta = core::project_meta_path(project_dir);
  if (files::exists(meta)) {
    logger.debug("[ProjectInit] project-meta.json 已存在: {}", project_dir);
    return true;
  }
  logger.info("[ProjectInit] project-meta.json 不存在，调用 architect skill 生成");
  try {
    if (run(project_dir, requirement, stop) && files::exists(meta)) {
      logger.info("[ProjectInit] project-meta.json 生成成功");
      return true;
    }
    logger.error("[ProjectInit] architect 执行完成但文件未生成");
  } catch (const std::exception& error) {
    logger.error("[ProjectInit] 生成 project-meta.json 失败: {}", error.what());
  }
  return false;
}

bool Architect::run(const Path& project_dir, std::string_view requirement, const std::stop_token& stop) const {
  const agent::Prompt prompt{.system = architect_system_prompt(project_dir),
                             .message = architect_message(project_dir, requirement),
                             .tools = {"Read", "Write", "Glob", "Grep"}};
  const auto project_id = registry_.find_id(project_dir);
  const core::ContextScope scope;  // The runner relabels the context, and the caller goes on under its own.
  agent::CLIAgentRunner runner(
      runtime_,
      {.project_dir = project_dir,
       .on_event = [&](const Json& event) { observe(project_id, event); },
       .provider_instance_id = core::ProjectConfig(project_dir).get_effective_provider_instance_id(runtime_.config)});
  try {
    runner.run(prompt, stop);
    return true;
  } catch (const std::exception& error) {
    logger.error("运行 architect 失败: {}", error.what());
    return false;
  }
}

void Architect::observe(const std::optional<std::string>& project_id, const Json& event) const {
  logger.info("[Architect] event={} {}", json::text(event, "type"),
              text::first(json::spaced(event), LOGGED_EVENT_LENGTH));
  try {
    if (project_id) usage_.record_event(*project_id, event);
  } catch (const std::exception& error) {
    logger.debug("[Architect] usage not recorded: {}", error.what());
  }
}

}  // namespace quorvin::workspace

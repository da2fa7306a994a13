#include "pipeline/agents/initializer.h"

#include "agent/mcp/mcp_setup.h"
#include "agent/skills/skills_sync.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "pipeline/agents/initializer_prompts.h"
#include "pipeline/agents/prompt_templates.h"
#include "pipeline/stores/features/feature_list.h"
#include "pipeline/stores/features/task_selection.h"
#include "workspace/git/operations.h"
#include "workspace/guidance/claude_md.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.agents.initializer");

constexpr std::string_view DEFAULT_GITIGNORE = ".delvare/sessions/\nnode_modules/\n__pycache__/\n.venv/\n";

void prepare_folder(const Path& project_dir, const std::stop_token& stop) {
  fs::create_directories(core::hidden_dir(project_dir));
  if (!files::exists(project_dir / ".git")) workspace::git_init(project_dir);
  std::ignore = os::create_new_file(project_dir / ".gitignore", DEFAULT_GITIGNORE);
  agent::sync_skills_to_project(project_dir, stop);
}

void log_dependency_problems(const Path& project_dir) try {
  const auto problems = validate_dependencies(FeatureList::features_of(project_dir).load_strictly());
  if (!problems.empty()) logger.warning("依赖验证警告: {}", text::join(problems, "; "));
} catch (const std::exception& error) {
  logger.warning("依赖验证失败: {}", error.what());
}

void set_up_mcp(const Path& project_dir) try {
  agent::initialize_project_mcp(project_dir);
} catch (const std::exception& error) {
  logger.warning("MCP 配置失败（不影响项目创建）: {}", error.what());
}

}  // namespace

InitializerResult run_initializer(const AgentContext& context, const std::string& user_prompt, ProjectMode mode) {
  prepare_folder(context.project_dir, context.stop);

  const agent::Prompt prompt{
      .system = read_prompt_template(INITIALIZER_PROMPT),
      .message = mode == ProjectMode::create ? creation_message(user_prompt) : import_message(user_prompt),
      .tools = {"Read", "Write", "Bash", "Glob", "Grep"}};
  agent::CLIAgentRunner runner(context.runtime, context.runner_options("initializer"));
  std::string summary = runner.run(prompt, context.stop);

  log_dependency_problems(context.project_dir);
  set_up_mcp(context.project_dir);
  workspace::try_generate_claude_md(context.project_dir);
  return {runner.tokens_used(), std::move(summary), runner.was_stopped()};
}

}  // namespace quorvin::pipeline

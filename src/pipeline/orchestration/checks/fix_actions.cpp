#include "pipeline/orchestration/checks/fix_actions.h"

#include "agent/skills/skill.h"
#include "base/either_stop.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "os/process.h"
#include "pipeline/orchestration/checks/fix_prompts.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.milestone");

[[noreturn]] void fail(std::string_view skill, std::string_view cause) {
  throw std::runtime_error(fmt::format("{} 执行失败: {}", skill, cause));
}

std::string timed_out_after(Duration limit) {
  return fmt::format("超时（{}s）", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

bool is_installed(const std::string& skill, const Path& project_dir) {
  return agent::has_skill_file(agent::skills_dir(project_dir) / skill) ||
         agent::has_skill_file(agent::skills_dir(os::home_dir()) / skill);
}

void run_as_slash_command(const Run& run, const std::string& skill, const std::string& prompt) {
  const Duration limit = run.services().timing.skill_limit;
  std::stop_source expired;
  const std::jthread timer([&](const std::stop_token& finished) {
    if (sleep_for(limit, finished)) expired.request_stop();
  });

  agent::CLIAgentRunner runner(run.services().agents, run.agent_context().runner_options("coder"));
  runner.run({.message = fmt::format("/{} {}", skill, prompt)}, EitherStop(run.stop(), expired.get_token()).token());
  run.throw_if_cancelled();
  run.state().total_tokens += runner.tokens_used();
  if (runner.was_stopped()) fail(skill, expired.stop_requested() ? timed_out_after(limit) : "已中断");
}

void run_skill(const Run& run, const std::string& skill, const std::string& prompt) {
  const Duration limit = run.services().timing.skill_limit;
  const os::RunResult result =
      run.unless_cancelled(os::run({.args = {"claude", "--skill", skill, prompt}, .cwd = run.project_dir()},
                                   {.timeout = limit, .stop = run.stop()}));
  if (result.ok()) return;
  if (result.timed_out()) fail(skill, timed_out_after(limit));

  // A CLI that lacks the option takes a skill as a slash command, but would take an unknown one for mere text.
  const std::string errors = text::repair_utf8(result.errors);
  if (!text::contains(errors, "unknown option") || !is_installed(skill, run.project_dir())) fail(skill, errors);
  run_as_slash_command(run, skill, prompt);
}

}  // namespace

void execute_fix_actions(const Run& run, const std::vector<FixAction>& actions) {
  for (const FixAction& action : actions) {
    logger.info("执行修复动作: {} - {}", action.skill, action.reason);
    run.emit("fix_action_start", {{"skill", action.skill}, {"reason", action.reason}, {"params", action.params}});
    const auto prompt = skill_prompt(action);
    if (!prompt) {
      logger.warning("未知的修复 skill: {}", action.skill);
      continue;
    }
    try {
      run_skill(run, action.skill, *prompt);
      run.emit("fix_action_completed", {{"skill", action.skill}, {"reason", action.reason}});
    } catch (const std::exception& error) {
      logger.error("修复动作 {} 失败: {}", action.skill, error.what());
      run.emit("fix_action_failed", {{"skill", action.skill}, {"reason", action.reason}, {"error", error.what()}});
    }
  }
}

}  // namespace quorvin::pipeline

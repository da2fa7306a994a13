#include "runtime/containers/compose_agent.h"

#include <algorithm>

#include "agent/runner/runner.h"
#include "base/regex.h"
#include "core/logging/logger.h"
#include "core/projects/project_config.h"
#include "runtime/containers/compose_prompts.h"
#include "runtime/containers/docker.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.agents.runtime_docker_agent");

constexpr int MAX_TURNS = 25;

}  // namespace

ComposeOutcome ComposeOutcome::failure(std::string_view error) {
  return ComposeOutcome(Json{{"success", false}, {"error", error}});
}

ComposeOutcome RuntimeDockerAgent::generate(const Json& allocated_ports, const agent::EventCallback& on_event,
                                            const std::stop_token& stop, int max_retries) const {
  agent::Prompt prompt{.message = compose_task_message(project_dir_, allocated_ports),
                       .max_turns = MAX_TURNS,
                       .tools = {"Read", "Write", "Edit", "Bash"}};
  const agent::RunnerOptions options{
      .project_dir = project_dir_,
      .on_event = on_event,
      .agent_type = "runtime_docker",
      .provider_instance_id = core::ProjectConfig(project_dir_).get_effective_provider_instance_id(agents_.config)};

  Duration delay = first_retry_delay_;
  for (int attempt = 1; !stop.stop_requested(); ++attempt, delay *= 2) {
    std::string failure = fmt::format("已重试 {} 次，仍未成功", max_retries);
    try {
      prompt.system = compose_system_prompt();
      agent::CLIAgentRunner runner(agents_, options);
      const std::string answer = runner.run(prompt, stop);
      if (runner.was_stopped()) break;  // Or a half-written compose file would pass for a success.
      ComposeOutcome outcome = extract_outcome(answer);
      if (outcome.success()) return outcome;
      logger.warning("第{}次生成失败: {}", attempt, outcome.error());
    } catch (const agent::CliRefused& error) {
      return ComposeOutcome::failure(error.what());  // Each further attempt would be refused alike.
    } catch (const std::exception& error) {
      logger.error("调用异常 (第{}次): {}", attempt, error.what());
      failure = error.what();
    }
    if (attempt >= max_retries) return ComposeOutcome::failure(failure);
    logger.info("{}s 后重试...", delay / 1s);
    sleep_for(delay, stop);
  }
  return ComposeOutcome::failure("操作已取消");
}

ComposeOutcome RuntimeDockerAgent::extract_outcome(std::string_view answer) const {
  static const Regex FLAT_OBJECT(R"(\{[^{}]*+\})");
  auto candidates = FLAT_OBJECT.find_all(answer);
  std::ranges::reverse(candidates);
  for (const Regex::Match& candidate : candidates) {
    auto verdict = json::try_parse(candidate[0]);
    if (verdict && verdict->contains("success")) return ComposeOutcome(std::move(*verdict));
  }
  if (files::exists(compose_file(project_dir_))) return ComposeOutcome(Json{{"success", true}});
  return ComposeOutcome::failure("未找到结果 JSON 且 docker-compose.yml 不存在");
}

}  // namespace quorvin::runtime

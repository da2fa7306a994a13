#include "pipeline/orchestration/run.h"

#include "base/json_merge.h"
#include "core/logging/logger.h"
#include "core/projects/project_config.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

constexpr const char* ERROR_SOURCE = "dev";

}  // namespace

void Run::throw_if_cancelled() const {
  if (stop_.stop_requested()) throw Cancelled();
}

void Run::restore_completions() const {
  for (const FeatureList& list : {feature_list(), bug_tasks()}) {
    try {
      list.restore_completions();
    } catch (const std::exception& error) {
      logger.warning("恢复 {} 中已完成的任务失败: {}", list.file().filename(), error.what());
    }
  }
}

void Run::emit(std::string_view type, Json data) const {
  services_.bus.emit(project_id(), type, std::move(data));
}

agent::EventCallback Run::on_event() const {
  return [this](const Json& event) { services_.bus.emit(project_id(), event); };
}

bool Run::set_status(RunStatus status) const {
  using enum RunStatus;
  return lane_.change_status({idle, initializing, running, paused, completed, failed}, status);
}

void Run::announce(RunStatus status) const {
  if (set_status(status) && speaks_for_project()) emit("status", to_string(status));
}

void Run::announce_current_status() const {
  if (speaks_for_project()) emit("status", to_string(lane_.status()));
}

void Run::report_api_error(const agent::CLIAPIError& error, const Json& more) const {
  services_.errors.push_error(project_id(), {.source = ERROR_SOURCE,
                                             .error_type = error.error_type,
                                             .message = error.message,
                                             .detail = error.detail,
                                             .retried = error.retried});
  const Json data = {{"source", ERROR_SOURCE}, {"error_type", error.error_type}, {"message", error.message},
                     {"detail", error.detail}, {"retried", error.retried},       {"is_model_error", true}};
  emit("api_error", json::merged(data, more));
}

AgentContext Run::agent_context() const {
  return {
      .runtime = services_.agents,
      .project_dir = project_dir(),
      .on_event = on_event(),
      .control = &lane_,
      .provider_instance_id = core::ProjectConfig(project_dir()).get_effective_provider_instance_id(services_.config),
      .stop = stop_};
}

void Run::run_fix_session(const std::string& prompt) const {
  state_->total_tokens += unless_cancelled(pipeline::run_fix_session(agent_context(), prompt)).tokens_used;
}

}  // namespace quorvin::pipeline

#include "pipeline/planning/append/requirement_intake.h"

#include "agent/tasks/task_registry.h"
#include "base/either_stop.h"
#include "core/projects/project_config.h"
#include "pipeline/planning/append/appenders.h"
#include "pipeline/stores/features/feature_list.h"
#include "workspace/guidance/architect.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestrator");

constexpr const char* CANCELLED = "需求分析已取消";

void align_ports(core::PortManager& ports, const ProjectState& state) {
  const core::ServiceKeys services = core::resolve_project_required_services(state.project_dir());
  if (services.empty()) return;
  const Json allocation = ports.reconcile_project_ports(state.project_id(), state.project_dir(), services);
  logger.info("[add_requirement] allocated-ports.json 已对齐: project={} services={} ports={}", state.project_id(),
              listed(services), json::spaced(allocation));
}

}  // namespace

AppendResult RequirementIntake::add_requirement(const std::string& project_id, const Path& project_dir,
                                                const NewRequirement& requirement, const std::stop_token& stop,
                                                Caller caller) {
  const EitherStop either(stop, services_.agents.shutdown);
  const std::stop_token cancel = either.token();
  const ProjectStatePtr state = states_.find_or_create(project_id, project_dir);
  state->change_status({RunStatus::stopped}, RunStatus::idle);  // That stop was meant for earlier work.
  if (auto obstacle = prepare(*state, requirement, cancel, caller))
    return AppendResult::failure(cancel.stop_requested() ? CANCELLED : *obstacle);

  AppendResult result;
  try {
    result = append(*state, requirement, cancel);
  } catch (const std::exception& error) {
    if (cancel.stop_requested()) return give_up(*state, CANCELLED);
    logger.exception(error, "append_dev_requirements_v4 失败: {}", error.what());
    return give_up(*state, error.what());
  }
  if (state->status() == RunStatus::stopped) return give_up(*state, CANCELLED);
  if (!result.success()) return give_up(*state, *result.error);

  state->change_status({RunStatus::completed}, RunStatus::idle);
  events_.emit(project_id, "requirement_added",
               {{"new_features", result.new_features}, {"tokens_used", result.tokens_used}});
  return result;
}

std::optional<std::string> RequirementIntake::prepare(const ProjectState& state, const NewRequirement& requirement,
                                                      const std::stop_token& stop, Caller caller) const {
  const auto list = FeatureList::features_of(state.project_dir());
  try {
    list.load_strictly();  // Before any money is spent on a list that can't be added to.
  } catch (const std::runtime_error& error) {
    return fmt::format("读取 feature-list.json 失败: {}", error.what());
  }

  if (!services_.architect.ensure_project_meta_exists(state.project_dir(), requirement.text, stop))
    return "项目架构初始化失败：无法生成或加载 project-meta.json";
  try {
    align_ports(services_.ports, state);
  } catch (const std::exception& error) {
    logger.error("[add_requirement] 项目端口初始化失败: {}", error.what());
    return fmt::format("项目端口初始化失败：{}", error.what());
  }

  if (caller != Caller::plan_generation && tasks_.has_running_task({state.project_id(), agent::PRODUCT_GEN_TASK}))
    return "当前有生成任务正在运行，请稍后再试";
  if (!list.exists()) return "项目未初始化，feature-list.json 不存在";
  return std::nullopt;
}

AppendResult RequirementIntake::append(const ProjectState& state, const NewRequirement& requirement,
                                       const std::stop_token& stop) const {
  const Path& dir = state.project_dir();
  const core::Config& config = services_.agents.config;
  const bool by_schema = supports_json_schema(core::get_project_provider(config, dir));
  const PlanningJob job{.services = services_,
                        .project_dir = dir,
                        .project_id = state.project_id(),
                        .provider_instance_id = core::ProjectConfig(dir).get_effective_provider_instance_id(config),
                        .log = PlanLog(dir, by_schema ? "append_v4" : "append_v3"),
                        .on_event = [&](const Json& event) { events_.emit(state.project_id(), event); },
                        .stop = stop,
                        .should_stop = [&] { return state.status() == RunStatus::stopped; }};
  const auto appender = by_schema ? append_dev_requirements_v4 : append_dev_requirements_v3;
  return appender(job, FeatureList::features_of(dir).load_strictly(), requirement);
}

AppendResult RequirementIntake::give_up(ProjectState& state, std::string error) const {
  // The status of development that is under way is not ours to reset: that would end its pause unasked.
  if (state.status() == RunStatus::stopped || !tasks_.has_running_task({state.project_id(), agent::DEV_TASK}))
    state.set_status(RunStatus::idle);
  return AppendResult::failure(std::move(error));
}

}  // namespace quorvin::pipeline

#include "projects/plan_conversions.h"

#include <utility>

#include "core/logging/logger.h"
#include "core/projects/project_config.h"

namespace quorvin::projects {
namespace {

constexpr core::Logger logger("backend.services.product_service");

constexpr const char* CANCELLED = "已取消";

agent::TaskKey key_of(const std::string& project_id) {
  return {project_id, agent::PRODUCT_GEN_TASK};
}

Json failure(std::string_view error) {
  return {{"success", false}, {"error", error}};
}

}  // namespace

Json PlanConversions::start(const core::Project& project, const ConversionOptions& options) {
  const auto instance_id = core::ProjectConfig(project.path).get_effective_provider_instance_id(config_);
  const Generate generate = choose_generator(instance_id);
  pipeline::GenerationRequest request{.project_dir = project.path,
                                      .project_id = project.id,
                                      .strategy = options.strategy,
                                      .provider_instance_id = instance_id,
                                      .window_id = options.window_id,
                                      .hint = options.hint};
  if (options.strategy == pipeline::PlanStrategy::automatic) return run(generate, request);

  const auto report = std::make_shared<Report>();
  request.on_event = [this, id = project.id, report](const Json& event) { observe(id, *report, event); };
  const auto work = [this, generate, request, report](const agent::Task& task) mutable {
    request.stop = task.stop();
    Json reply = run(generate, request);
    if (task.stopped() && !json::is_set(reply, "success")) reply = failure(CANCELLED);
    const std::lock_guard lock(mutex_);
    report->result = std::move(reply);
  };

  const std::lock_guard lock(mutex_);
  if (!tasks_.run_background_task(key_of(project.id), work)) return failure("已有生成任务正在运行");
  latest_[project.id] = report;
  return {{"started", true}};
}

Json PlanConversions::cancel(const std::string& project_id) {
  const bool known = tasks_.cancel_task(key_of(project_id));
  return {{"success", known}, {"message", known ? CANCELLED : "没有正在运行的任务"}};
}

Json PlanConversions::poll(const std::string& project_id) {
  tasks_.get_task_info(key_of(project_id));  // Makes the slot, by which a later cancel counts as a success.

  const std::lock_guard lock(mutex_);
  const auto latest = latest_.find(project_id);
  if (latest == latest_.end()) return {{"status", "idle"}};
  Report& report = *latest->second;
  if (tasks_.has_running_task(key_of(project_id))) {
    return {{"status", "running"},
            {"progress", json::is_set(report.progress) ? report.progress : Json::object()},
            {"phase", json::is_set(report.phase) ? report.phase : "analyzing"}};
  }
  if (report.result.is_null()) return {{"status", "idle"}};
  Json reply = {{"status", "done"}};
  reply.update(std::exchange(report.result, nullptr));
  return reply;
}

PlanConversions::Generate PlanConversions::choose_generator(const std::optional<std::string>& instance_id) const {
  const auto instance = instance_id ? core::get_provider_config_by_id(config_, *instance_id) : std::nullopt;
  const std::string label =
      fmt::format("[{}] {}", instance ? instance->name("未命名") : "未配置", json::display(instance_id));
  if (pipeline::supports_json_schema(instance)) {
    logger.info("生成需求 — v4(json-schema) {}", label);
    return &pipeline::PlanGenerator::generate_dev_requirements_v4;
  }
  logger.info("生成需求 — v3(API+tools) {}（模型不含 claude，不支持 --json-schema）", label);
  return &pipeline::PlanGenerator::generate_dev_requirements_v3;
}

Json PlanConversions::run(Generate generate, const pipeline::GenerationRequest& request) const try {
  return (generator_.*generate)(request);
} catch (const std::exception& error) {
  logger.error("generate_dev_requirements({}) failed for {}: {}", to_string(request.strategy), request.project_id,
               error.what());
  return failure(error.what());
}

void PlanConversions::observe(const std::string& project_id, Report& report, const Json& event) {
  try {
    usage_.record_event(project_id, event);
  } catch (const std::exception& error) {
    logger.warning("product_gen on_event SQLite 写入失败: {}", error.what());
  }
  const std::lock_guard lock(mutex_);
  if (json::at(event, "type") == "gen_progress") report.progress = json::at(event, "data");
  if (json::at(event, "type") == "phase_change") report.phase = json::at(event, {"data", "phase"});
}

}  // namespace quorvin::projects

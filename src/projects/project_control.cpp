#include "projects/project_control.h"

#include "core/logging/logger.h"
#include "core/providers/instances.h"
#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/stores/features/feature_list.h"
#include "projects/refusals.h"

namespace quorvin::projects {
namespace {

using pipeline::FeatureList;

constexpr core::Logger logger("backend.services.project_control_service");

Json ok() {
  return {{"ok", true}};
}

Json pending_reply(const std::string& domain, const Json& name) {
  return {{"milestone_pending", true}, {"triggered_milestone", {{"domain", domain}, {"name", name}}}};
}

/// The reply that tells of the milestone which waits for the user's acceptance, if one does. While a review holds the
/// run, that is the run's to say: its agents may be rewriting the feature list just then.
std::optional<Json> pending_milestone(const pipeline::Orchestrator& orchestrator, const core::Project& project) {
  if (const auto review = orchestrator.milestone_review(project.id)) {
    // Once the user has confirmed it, the run goes on in a moment, while the files may still name it.
    if (review->confirmed) return std::nullopt;
    return pending_reply(review->domain, review->name);
  }
  const auto milestone = get_milestone_awaiting_user(project.path, FeatureList::features_of(project.path).load(),
                                                     orchestrator.is_developing(project.id));
  if (!milestone) return std::nullopt;
  return pending_reply(milestone->domain(), milestone->name());
}

pipeline::ProjectBrief brief_of(const core::Project& project) {
  return {json::text(project.record, "description"), json::text(project.record, "mode", "create")};
}

}  // namespace

Json ProjectControl::pause_project(const std::string& project_id) {
  logger.info("项目 {}: 暂停", project_id);
  orchestrator_.pause_project(project_id);
  return ok();
}

Json ProjectControl::stop_project(const std::string& project_id) {
  logger.info("项目 {}: 强制停止", project_id);
  orchestrator_.force_stop(project_id);
  return ok();
}

Json ProjectControl::delete_project(const std::string& project_id, bool delete_files, const std::stop_token& stop) {
  logger.info("项目 {}: 删除 (delete_files={})", project_id, json::display(delete_files));
  orchestrator_.pause_project(project_id);
  const Json record = registry_.update([&](Json& records) {
    Json removed = json::at(records, project_id);
    records.erase(project_id);
    return removed;
  });
  if (!json::is_set(record)) return refusal(UNKNOWN_PROJECT);

  const Path folder = to_path(json::text(record, "path"));
  orchestrator_.drop_run_state(project_id, stop);
  ports_.release_project_ports(project_id, folder);
  if (delete_files && files::is_folder(folder)) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return {{"ok", true}, {"deleted_files", delete_files}};
}

Json ProjectControl::restart_project(const std::string& project_id, const std::stop_token& stop) {
  logger.info("项目 {}: 重新启动", project_id);
  if (!core::is_configured(config_)) return refusal(NOT_CONFIGURED);
  const auto project = registry_.get_project(project_id);
  if (!project) return refusal(UNKNOWN_PROJECT);
  if (const auto pending = pending_milestone(orchestrator_, *project)) return *pending;

  orchestrator_.drop_run_state(project_id, stop);
  if (FeatureList::features_of(project->path).exists()) {
    orchestrator_.resume_coding(project_id, project->path);
  } else {
    orchestrator_.start_project(project_id, project->path, brief_of(*project));
  }
  return ok();
}

Json ProjectControl::resume_project(const std::string& project_id) {
  logger.info("项目 {}: 恢复执行", project_id);
  if (orchestrator_.resume_in_place(project_id)) return ok();
  const auto project = registry_.get_project(project_id);
  if (!project) return refusal(UNKNOWN_PROJECT);
  if (const auto pending = pending_milestone(orchestrator_, *project)) return *pending;

  orchestrator_.start_project(project_id, project->path, brief_of(*project));
  return ok();
}

Json ProjectControl::reconcile_ports(const std::string& project_id) {
  return change_ports(project_id, &core::PortManager::reconcile_project_ports);
}

Json ProjectControl::reallocate_ports(const std::string& project_id) {
  return change_ports(project_id, &core::PortManager::reallocate_project_ports);
}

Json ProjectControl::change_ports(const std::string& project_id, PortOperation operation) {
  const Json records = registry_.load_projects();
  if (!json::is_set(records, project_id)) return refusal(UNKNOWN_PROJECT);
  const Path folder = to_path(json::text(json::at(records, project_id), "path"));
  if (!files::exists(folder)) return refusal(MISSING_FOLDER);

  const core::ServiceKeys services = core::resolve_project_required_services(folder);
  if (services.empty()) return refusal("无法确定项目所需服务，尚未生成可分配端口的项目元数据");
  const Json ports = (ports_.*operation)(project_id, folder, services);
  return {{"ok", true}, {"ports", ports}, {"services", services}};
}

}  // namespace quorvin::projects

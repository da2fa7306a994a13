#include "quality/bugs/bug_scheduler.h"

#include "core/logging/logger.h"
#include "pipeline/stores/bug_tasks.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::quality {
namespace {

using pipeline::BugReport;
using pipeline::BugStatus;

constexpr core::Logger logger("backend.services.bug_scheduler");

bool is_due(const BugReport& report, TimePoint now) {
  if (report.fix_mode() != "deferred" || report.scheduled_at().empty()) return false;
  const std::optional<TimePoint> scheduled = time::parse_iso(report.scheduled_at());
  if (!scheduled) logger.warning("scheduled_at 格式错误 {}: 不是 ISO 8601 时间", report.scheduled_at());
  return scheduled && now >= *scheduled;
}

std::optional<BugReport> find_queued(const Path& project_dir, std::string_view bug_id) {
  std::optional<BugReport> report = pipeline::get_bug_report(project_dir, bug_id);
  return report && report->is(BugStatus::queued_for_fix) ? report : std::nullopt;
}

/// A requirement names no files.
std::string requirement_for(const BugReport& report) {
  Json record = report.record();
  json::ensure_object(record, "ai_analysis").erase("affected_files");
  return describe_bug_fix(BugReport(std::move(record)));
}

pipeline::FeatureId write_feature_directly(const Path& project_dir, const BugReport& report) {
  const FixOrder order(report.description(), report.ai_analysis(), "fix_suggestion");
  const std::string& cause = report.ai_analysis().contains("root_cause") ? order.root_cause : order.problem;
  return pipeline::FeatureList::bug_tasks_of(project_dir).update([&](pipeline::Features& tasks) {
    return append_bug_task(tasks, fmt::format("[Bug修复] {}: {}", report.title(), cause),
                           {{"source", "bug"}, {"bug_id", report.id()}, {"steps", order.steps()}});
  });
}

}  // namespace

void BugScheduler::start_scheduler() {
  background_.start("bug-scheduler", [this](const std::stop_token& stop) { run_scheduler(stop); });
}

void BugScheduler::run_scheduler(const std::stop_token& stop) {
  logger.info("调度器已启动");
  while (sleep_for(timing_.interval, stop)) {
    try {
      check_all_projects();
    } catch (const std::exception& error) {
      logger.error("调度器异常: {}", error.what());
    }
  }
  logger.info("调度器已停止");
}

void BugScheduler::check_all_projects() {
  std::vector<core::Project> projects;
  try {
    projects = registry_.projects();
  } catch (const std::runtime_error& error) {
    return logger.error("读取项目列表失败: {}", error.what());
  }
  const TimePoint now = timing_.clock();
  for (const core::Project& project : projects) check_project(project, now);
}

void BugScheduler::check_project(const core::Project& project, TimePoint now) {
  try {
    for (const BugReport& report :
         pipeline::list_bug_reports(project.path, {.status = to_string(BugStatus::queued_for_fix)})) {
      if (is_due(report, now)) start_trigger(project, report.id());
    }
  } catch (const std::exception& error) {
    logger.error("检查项目 {} 失败: {}", project.id, error.what());
  }
}

void BugScheduler::start_trigger(const core::Project& project, const std::string& bug_id) {
  if (const std::lock_guard lock(mutex_); !under_way_.emplace(project.id, bug_id).second) return;
  logger.info("触发延迟修复: project={} bug={}", project.id, bug_id);
  background_.start("deferred-bug-fix", [this, project, bug_id](const std::stop_token& stop) {
    try {
      trigger_deferred_fix(project, bug_id, stop);
    } catch (const std::exception& error) {
      logger.error("触发修复失败 {}: {}", bug_id, error.what());
      set_bug_status(project.path, bug_id, BugStatus::failed, BugStatus::queued_for_fix);
    }
    const std::lock_guard lock(mutex_);
    under_way_.erase({project.id, bug_id});
  });
}

void BugScheduler::trigger_deferred_fix(const core::Project& project, const std::string& bug_id,
                                        const std::stop_token& stop) const {
  const std::optional<BugReport> report = find_queued(project.path, bug_id);
  if (!report) return;
  if (!tasks_.has_running_task({project.id, agent::DEV_TASK})) {
    // Whatever comes of it, the report is tied to a bug task of its own.
    add_requirement_(project.id, requirement_for(*report), stop);
  }
  if (stop.stop_requested()) return;  // It stays queued for the server's next start.

  auto lock = lock_file(pipeline::bug_reports_path(project.path));
  if (!find_queued(project.path, bug_id)) return;  // That took minutes, in which the user or a run may have taken it.
  const std::string task_id = std::to_string(write_feature_directly(project.path, *report));
  const std::string_view fixing = to_string(BugStatus::fixing);
  pipeline::update_bug_report(project.path, bug_id, {{"status", fixing}, {"feature_id", task_id}});
  lock.unlock();
  bus_.emit(project.id, "bug_update", {{"bug_id", bug_id}, {"status", fixing}, {"feature_id", task_id}});
}

}  // namespace quorvin::quality

#include "quality/bugs/bug_fix_queue.h"

#include "core/logging/logger.h"
#include "pipeline/stores/bug_tasks.h"
#include "pipeline/stores/features/feature_list.h"
#include "quality/refusal.h"

namespace quorvin::quality {
namespace {

using pipeline::BugReport;
using pipeline::BugStatus;
using pipeline::FeatureId;
using pipeline::FeatureList;
using pipeline::Features;

constexpr core::Logger logger("backend.services.bug_service");

auto lock_reports(const Path& project_dir) {
  return lock_file(pipeline::bug_reports_path(project_dir));
}

bool is_in_queue(const BugReport& report) {
  return report.is(BugStatus::queued_for_fix) || report.is(BugStatus::fixing);
}

bool can_be_queued(const BugReport& report) {
  const Json& analysis = json::as_object(report.ai_analysis());
  const bool has_analysis = !analysis.empty() && json::text(analysis, "type") != "error";
  return report.is(BugStatus::analyzed) ||
         (has_analysis && (report.is(BugStatus::failed) || report.is(BugStatus::cancelled)));
}

void erase_unfinished(Features& tasks, std::string_view bug_id) {
  std::erase_if(tasks, [&](const pipeline::Feature& task) { return task.bug_id() == bug_id && !task.passes(); });
}

/// Gives the report a new task in place of its unfinished ones, and leaves it queued. Hold the reports' lock.
FeatureId write_bug_task(const Path& project_dir, const BugReport& report) {
  const FeatureId task_id = FeatureList::bug_tasks_of(project_dir).update([&](Features& tasks) {
    erase_unfinished(tasks, report.id());
    return append_bug_task(tasks, describe_bug_fix(report), {{"bug_id", report.id()}});
  });
  pipeline::update_bug_report(
      project_dir, report.id(),
      {{"status", to_string(BugStatus::queued_for_fix)}, {"feature_id", std::to_string(task_id)}});
  return task_id;
}

/// A run that ends may have taken the report since, and has then written its task.
void write_task_if_queued(const Path& project_dir, const std::string& bug_id) {
  const auto lock = lock_reports(project_dir);
  const BugReport report = require_bug_report(project_dir, bug_id);
  if (!report.is(BugStatus::queued_for_fix)) return;
  logger.info("Bug {} 已写入 bug-task-list.json task_id={}", bug_id, write_bug_task(project_dir, report));
}

}  // namespace

BugReport require_bug_report(const Path& project_dir, std::string_view bug_id) {
  std::optional<BugReport> report = pipeline::get_bug_report(project_dir, bug_id);
  if (!report) throw NotFound(fmt::format("Bug {} 不存在", bug_id));
  return std::move(*report);
}

void discard_bug_report(const Path& project_dir, std::string_view bug_id) {
  const auto lock = lock_reports(project_dir);
  const BugReport report = require_bug_report(project_dir, bug_id);
  if (is_in_queue(report) || report.is(BugStatus::fixed)) {
    throw Refused(fmt::format("状态为 {} 的 Bug 不允许删除", report.status()));
  }
  pipeline::delete_bug_report(project_dir, bug_id);
}

QueuedFix BugFixQueue::trigger_fix(const core::Project& project, const std::string& bug_id) {
  const auto turn = take_turn(project);
  auto lock = lock_reports(project.path);
  const BugReport report = require_bug_report(project.path, bug_id);
  if (is_in_queue(report)) return {.status = report.status()};
  if (!can_be_queued(report)) throw Refused(fmt::format("当前状态 {} 不允许触发修复", report.status()));
  const FeatureId task_id = write_bug_task(project.path, report);
  lock.unlock();

  announce(project, bug_id, BugStatus::queued_for_fix, report.title());
  try {
    if (!has_run(project)) start_run(project, bug_id);
  } catch (const std::exception& error) {
    logger.exception(error, "启动修复队列失败: {}", error.what());
    set_bug_status(project.path, bug_id, BugStatus::cancelled);
    announce(project, bug_id, BugStatus::cancelled, "");
  }
  return {std::string(to_string(BugStatus::queued_for_fix)), task_id};
}

void BugFixQueue::fix_at_once(const core::Project& project, const std::string& bug_id) {
  const auto turn = take_turn(project);
  // With a fix under way, this report only joins the queue behind it, and development may go on meanwhile.
  if (!has_run(project)) stop_development(project);
  if (!set_bug_status(project.path, bug_id, BugStatus::queued_for_fix, BugStatus::analyzed)) return;
  announce(project, bug_id, BugStatus::queued_for_fix, std::nullopt);
  try {
    write_task_if_queued(project.path, bug_id);
    if (!has_run(project)) start_run(project, bug_id);
  } catch (const std::exception& error) {
    logger.error("Bug {} 自动触发修复异常: {}", bug_id, error.what());
  }
}

void BugFixQueue::cancel_fix(const core::Project& project, const std::string& bug_id) {
  auto lock = lock_reports(project.path);
  const BugReport report = require_bug_report(project.path, bug_id);
  if (!report.is(BugStatus::queued_for_fix)) throw Refused("只能取消排队中的 bug，当前状态: " + report.status());
  try {
    FeatureList::bug_tasks_of(project.path).update([&](Features& tasks) { erase_unfinished(tasks, bug_id); });
  } catch (const std::runtime_error& error) {
    logger.debug("Bug {} 的任务未能移除: {}", bug_id, error.what());
  }
  set_bug_status(project.path, bug_id, BugStatus::analyzed);
  lock.unlock();
  announce(project, bug_id, BugStatus::analyzed, report.title());
}

void BugFixQueue::stop_fixes(const core::Project& project) {
  const auto turn = take_turn(project);
  cancel_all(project, BugStatus::queued_for_fix);  // First, as a run that ends takes the next one.
  tasks_.cancel_task({project.id, agent::BUG_FIX_TASK});
  cancel_all(project, BugStatus::fixing);
}

std::unique_lock<std::mutex> BugFixQueue::take_turn(const core::Project& project) {
  std::unique_lock lock(mutex_);
  std::mutex& turn = turns_[project.id];
  lock.unlock();
  return std::unique_lock(turn);
}

bool BugFixQueue::has_run(const core::Project& project) const {
  return tasks_.has_running_task({project.id, agent::BUG_FIX_TASK});
}

void BugFixQueue::stop_development(const core::Project& project) {
  try {
    orchestrator_.force_stop(project.id, pipeline::BUG_FIX_REASON);
    logger.info("已强制停止项目 {} 的开发任务", project.id);
  } catch (const std::exception& error) {
    logger.exception(error, "停止项目 {} 失败: {}", project.id, error.what());
  }
}

void BugFixQueue::start_run(const core::Project& project, const std::string& bug_id) {
  const auto report = set_bug_status(project.path, bug_id, BugStatus::fixing, BugStatus::queued_for_fix);
  if (!report) return;
  announce(project, bug_id, BugStatus::fixing, report->title());
  orchestrator_.resume_bug_fix(project.id, project.path);
  logger.info("Bug {} 已启动 dev-bug-fix 任务", bug_id);
}

void BugFixQueue::cancel_all(const core::Project& project, BugStatus status) {
  for (const BugReport& report : pipeline::list_bug_reports(project.path, {.status = to_string(status)})) {
    if (set_bug_status(project.path, report.id(), BugStatus::cancelled, status)) {
      announce(project, report.id(), BugStatus::cancelled, report.title());
    }
  }
}

void BugFixQueue::announce(const core::Project& project, const std::string& bug_id, BugStatus status,
                           const std::optional<std::string>& title) {
  Json update = {{"bug_id", bug_id}, {"status", to_string(status)}};
  if (title) update["title"] = *title;
  bus_.emit(project.id, "bug_update", std::move(update));
}

}  // namespace quorvin::quality

#include "pipeline/orchestration/loops/bug_tracking.h"

#include "core/logging/logger.h"
#include "pipeline/stores/bug_tasks.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.helpers");

using IsFixed = std::function<bool(const BugReport& report, const Features& own_tasks)>;

void fix_reports(const Run& run, const IsFixed& is_fixed) {
  try {
    const Features tasks = FeatureList::bug_tasks_of(run.project_dir()).load();
    for (const BugReport& report : load_bug_reports(run.project_dir())) {
      if (is_fixed(report, tasks_of_report(tasks, report.id()))) move_report(run, report.id(), BugStatus::fixed);
    }
  } catch (const std::exception& error) {
    logger.warning("更新 bug 状态失败: {}", error.what());
  }
}

void ensure_bug_task_exists(const Path& project_dir, const BugReport& report) {
  const auto added = FeatureList::bug_tasks_of(project_dir).update([&](Features& tasks) -> std::optional<FeatureId> {
    if (!std::ranges::all_of(tasks_of_report(tasks, report.id()), &Feature::passes)) return std::nullopt;
    return append_bug_task(tasks, describe_bug_fix(report), {{"bug_id", report.id()}});
  });
  if (added) update_bug_report(project_dir, report.id(), {{"feature_id", std::to_string(*added)}});
}

}  // namespace

bool move_report(const Run& run, const std::string& bug_id, BugStatus status, std::optional<BugStatus> from) {
  const auto report = set_bug_status(run.project_dir(), bug_id, status, from);
  if (report) run.emit("bug_update", {{"bug_id", bug_id}, {"status", to_string(status)}, {"title", report->title()}});
  return report.has_value();
}

void fix_reports_of_features(const Run& run, const std::vector<FeatureId>& completed) {
  fix_reports(run, [&](const BugReport& report, const Features& own_tasks) {
    return own_tasks.empty() &&
           std::ranges::any_of(completed, [&](FeatureId id) { return report.feature_id() == std::to_string(id); });
  });
}

void fix_reports_of_tasks(const Run& run, const std::vector<FeatureId>& completed) {
  fix_reports(run, [&](const BugReport&, const Features& own_tasks) {
    return std::ranges::any_of(completed, [&](FeatureId id) { return find_feature(own_tasks, id) != nullptr; });
  });
}

bool take_next_queued_report(const Run& run) {
  for (const BugReport& report :
       list_bug_reports(run.project_dir(), {.status = to_string(BugStatus::queued_for_fix)})) {
    if (!move_report(run, report.id(), BugStatus::fixing, BugStatus::queued_for_fix)) continue;
    try {
      ensure_bug_task_exists(run.project_dir(), report);
    } catch (const std::runtime_error& error) {  // The list stays as it is; the run meets it too, and fails the report.
      logger.warning("创建 bug 任务失败: {}", error.what());
    }
    return true;
  }
  return false;
}

}  // namespace quorvin::pipeline

#include "pipeline/orchestration/loops/bug_fix_loop.h"

#include "core/logging/logger.h"
#include "pipeline/orchestration/loops/bug_tracking.h"
#include "pipeline/stores/bug_tasks.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

std::vector<BugReport> reports_being_fixed(const Run& run) {
  return list_bug_reports(run.project_dir(), {.status = to_string(BugStatus::fixing)});
}

}  // namespace

bool BugFixLoop::prepare() {
  run_.lane().set_status(RunStatus::running);  // Also over the stop of the fix before.
  begin_afresh();

  const std::vector<BugReport> reports = reports_being_fixed(run_);
  if (reports.empty()) {
    logger.info("项目 {} 没有待修复的 bug", run_.project_id());
    run_.announce(RunStatus::completed);
    return false;
  }
  const BugReport& target = reports.front();
  bug_id_ = target.id();
  logger.info("开始修复 bug: {} (bug_id={}, feature_id={})", target.title(), bug_id_, target.feature_id());
  run_.emit("bug_fix_start", {{"bug_id", bug_id_}, {"title", target.title()}});
  hold_other_tasks();
  return true;
}

// A report that was reopened has a task that passed already, and a new one.
bool BugFixLoop::is_complete() const {
  const Features own = tasks_of_report(tasks_.load(), bug_id_);
  return !own.empty() && std::ranges::all_of(own, &Feature::passes);
}

CoderResult BugFixLoop::code() {
  return run_coder(run_.agent_context(), tasks_);
}

void BugFixLoop::mark_reports_fixed(const std::vector<FeatureId>& completed) const {
  fix_reports_of_tasks(run_, completed);
}

Json BugFixLoop::describe(const CoderResult& result) const {
  return {{"session", session_}, {"tokens_used", result.tokens_used}};
}

void BugFixLoop::on_cancelled() {
  run_.set_status(RunStatus::stopped);
  try {
    for (const BugReport& report : reports_being_fixed(run_)) {
      move_report(run_, report.id(), BugStatus::cancelled, BugStatus::fixing);
    }
  } catch (const std::exception& error) {
    logger.warning("取消 bug 修复状态同步失败: {}", error.what());
  }
}

void BugFixLoop::on_failed() {
  try {
    for (const BugReport& report : reports_being_fixed(run_)) {
      if (!set_bug_status(run_.project_dir(), report.id(), BugStatus::failed, BugStatus::fixing)) continue;
      run_.emit("bug_update", {{"bug_id", report.id()}, {"status", to_string(BugStatus::failed)}});
    }
  } catch (const std::exception& error) {
    logger.debug("标记 bug 修复失败状态出错: {}", error.what());
  }
}

void BugFixLoop::hold_other_tasks() {
  tasks_.update([&](Features& tasks) {
    for (Feature& task : tasks) {
      if (task.passes() || task.bug_id() == bug_id_ || task.status() == FeatureStatus::blocked) continue;
      task.set_status(FeatureStatus::blocked);
      held_.insert(task.id());
    }
  });
}

void BugFixLoop::release_held_tasks() const noexcept {
  if (held_.empty()) return;
  try {
    tasks_.update([&](Features& tasks) {
      for (Feature& task : tasks) {
        if (held_.contains(task.id()) && task.status() == FeatureStatus::blocked)
          task.set_status(FeatureStatus::pending);
      }
    });
  } catch (const std::exception& error) {
    logger.debug("恢复被挂起的 bug 任务失败: {}", error.what());
  }
}

}  // namespace quorvin::pipeline

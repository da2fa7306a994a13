#include "quality/acceptance/uat_fixes.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "pipeline/stores/bug_tasks.h"
#include "pipeline/stores/features/feature_list.h"
#include "quality/refusal.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.api.uat");

FixOrder order_for(const ErrorReport& report) {
  return {report.user_description(), report.ai_analysis(), "suggested_fix"};
}

std::string requirement_for(const ErrorReport& report) {
  const FixOrder order = order_for(report);
  std::vector<std::string> lines = order.steps();
  if (order.affected_files.empty()) lines.pop_back();
  return fmt::format("[UAT修复] {}\n{}", report.step_description(), text::join(lines, "\n"));
}

void write_feature_directly(const Path& project_dir, const ErrorReport& report) {
  const FixOrder order = order_for(report);
  pipeline::FeatureList::bug_tasks_of(project_dir).update([&](pipeline::Features& tasks) {
    append_bug_task(tasks, fmt::format("[UAT修复] {}: {}", report.step_description(), order.root_cause),
                    {{"source", "uat"}, {"error_id", report.id()}, {"steps", order.steps()}});
  });
}

}  // namespace

FixTaskReceipt UatFixes::create_fix_task(const core::Project& project, const std::string& error_id,
                                         const CreateFixTaskRequest& request) {
  const auto lock = lock_file(error_reports_path(project.path));
  const ErrorReport report = require_error_report(project.path, error_id);
  if (!report.is(ErrorStatus::analyzed)) {
    throw Refused(fmt::format("错误状态为 {}，只有 analyzed 状态可以创建修复任务", report.status()));
  }

  if (request.deferred) {
    update_error_status(project.path, error_id, ErrorStatus::queued_for_fix,
                        {{"fix_mode", "deferred"}, {"scheduled_at", request.scheduled_at}});
    return {fmt::format("延迟修复任务已安排，将于 {} 触发", json::display(request.scheduled_at))};
  }
  if (tasks_.has_running_task({project.id, agent::DEV_TASK})) {
    write_feature_directly(project.path, report);  // First, so that the user can try again should it fail.
    update_error_status(project.path, error_id, ErrorStatus::queued_for_fix);
    return {.message = "修复任务已创建，当前开发任务运行中，待完成后将自动执行", .dev_running = true};
  }
  update_error_status(project.path, error_id, ErrorStatus::queued_for_fix);
  background_.start("uat-fix-task", [this, project, report](const std::stop_token& stop) {
    add_as_requirement(project, report, stop);
  });
  return {"修复任务已提交，正在后台拆分任务并启动开发..."};
}

void UatFixes::add_as_requirement(const core::Project& project, const ErrorReport& report,
                                  const std::stop_token& stop) const {
  try {
    const Json result = add_requirement_(project.id, requirement_for(report), stop);
    if (!result.contains("error")) {
      return logger.info("add_requirement 成功: {} 个任务, auto_started={}", json::array(result, "new_features").size(),
                         json::display(result, "auto_started"));
    }
    logger.warning("add_requirement 失败，fallback 直写: {}", json::display(result, "error"));
  } catch (const std::exception& error) {
    logger.error("add_requirement 异常，fallback 直写: {}", error.what());
  }
  write_feature_directly(project.path, report);
}

}  // namespace quorvin::quality

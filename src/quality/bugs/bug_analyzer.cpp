#include "quality/bugs/bug_analyzer.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "quality/bugs/bug_prompts.h"
#include "quality/code_analysis.h"
#include "quality/metered_runner.h"
#include "quality/refusal.h"

namespace quorvin::quality {
namespace {

using pipeline::BugReport;
using pipeline::BugStatus;

constexpr core::Logger logger("backend.services.bug_service");

std::string structure_of(const Path& project_dir) {
  try {
    return list_project_folders(project_dir);
  } catch (const std::system_error&) {
    return "（获取项目结构失败）";
  }
}

/// Throws when the answer is the model API's error.
Json analysis_in(std::string_view answer) {
  std::optional<Json> analysis = json::try_parse(outermost_braces(answer));
  if (!analysis) {
    analysis = unparsed_analysis(answer);
    analysis->update({{"fix_suggestion", SEE_THE_LOG}, {"priority", "medium"}});
  }
  if (json::text(*analysis, "type") == "error" && json::is_set(*analysis, "error")) {
    throw std::runtime_error(json::display(json::at(*analysis, "error"), "message", "AI 分析失败"));
  }
  return std::move(*analysis);
}

}  // namespace

BugReport BugAnalyzer::report_bug(const core::Project& project, const pipeline::NewBugReport& bug) {
  if (!text::is_one_of(bug.fix_mode, {"immediate", "deferred"})) throw Refused("fix_mode 必须是 immediate 或 deferred");
  if (bug.fix_mode == "deferred" && bug.scheduled_at.value_or("").empty()) {
    throw Refused("延迟修复模式需要提供 scheduled_at");
  }
  BugReport report = create_bug_report(project.path, bug);
  analyses_.start("bug-analysis",
                  [this, project, report](const std::stop_token& stop) { analyze_bug(project, report, stop); });
  return report;
}

void BugAnalyzer::analyze_bug(const core::Project& project, const BugReport& report,
                              const std::stop_token& stop) const {
  try {
    if (!advance(project, report, BugStatus::analyzing)) return;
    const Json analysis = find_root_cause(project, report, stop);
    if (!advance(project, report, BugStatus::analyzed, {{"ai_analysis", analysis}})) return;
    if (report.fix_mode() == "immediate") queue_.fix_at_once(project, report.id());
  } catch (const std::exception& error) {
    logger.error("AI 分析失败 {}: {}", report.id(), error.what());
    advance(project, report, BugStatus::failed);
  }
}

Json BugAnalyzer::find_root_cause(const core::Project& project, const BugReport& report,
                                  const std::stop_token& stop) const {
  auto runner = metered_runner(agents_, usage_, project, "bug_analyzer");
  const std::string answer =
      runner.run(read_only_prompt(build_bug_analysis_prompt(report, structure_of(project.path))), stop);
  if (runner.was_stopped()) throw std::runtime_error("服务已停止，分析未完成");
  return analysis_in(answer);
}

bool BugAnalyzer::advance(const core::Project& project, const BugReport& report, BugStatus status,
                          const Json& members) const {
  Json changes = {{"status", to_string(status)}};
  changes.update(members);
  // The id of a deleted report is given out again.
  const auto is_the_same = [&](const BugReport& stored) { return stored.created_at() == report.created_at(); };
  if (!pipeline::update_bug_report(project.path, report.id(), changes, is_the_same)) return false;

  Json update = {{"bug_id", report.id()}};
  update.update(changes);
  bus_.emit(project.id, "bug_update", std::move(update));
  return true;
}

}  // namespace quorvin::quality

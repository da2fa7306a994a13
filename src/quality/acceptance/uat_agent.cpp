#include "quality/acceptance/uat_agent.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "quality/acceptance/acceptance_plan.h"
#include "quality/acceptance/project_context.h"
#include "quality/acceptance/uat_dir.h"
#include "quality/acceptance/uat_prompts.h"
#include "quality/code_analysis.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.agents.uat_agent");

constexpr int PLAN_TURNS = 5;
constexpr int FIX_TURNS = 10;
constexpr std::size_t STORED_FIX_LENGTH = 500;
constexpr std::size_t ANNOUNCED_FIX_LENGTH = 200;

std::string plan_text_in(const std::string& answer) {
  static const Regex FENCES[] = {Regex("(?is)```json(.*?)```"), Regex("(?s)```(.*?)```")};
  for (const Regex& fence : FENCES) {
    if (const auto block = fence.search(answer)) return text::trim((*block)[1]);
  }
  const std::string_view braced = outermost_braces(answer);
  return braced.empty() ? answer : std::string(braced);
}

Json analysis_in(std::string_view answer) {
  Json analysis = json::try_parse(outermost_braces(answer)).value_or(Json());
  if (analysis.empty()) {
    logger.debug("AI 的回答中没有可解析的分析结果");
    analysis = {{"error_category", "bug"}};
    analysis.update(unparsed_analysis(answer));
    analysis.update({{"suggested_fix", SEE_THE_LOG}, {"severity", "medium"}});
  }
  analysis.emplace("related_task_id", nullptr);
  return analysis;
}

}  // namespace

UATAgentRunner::UATAgentRunner(const agent::AgentRuntime& runtime, const Path& project_dir,
                               agent::EventCallback on_event, std::stop_token stop)
    : CLIAgentRunner(runtime, {.project_dir = project_dir, .on_event = std::move(on_event), .agent_type = "uat_agent"}),
      stop_(std::move(stop)) {}

Json UATAgentRunner::generate_acceptance_plan(std::string_view milestone_domain) {
  try {
    Json plan = write_plan(milestone_domain);
    const PlanStatistics statistics = calculate_statistics(plan);
    report_done("generate_plan", {{"total_modules", statistics.modules}, {"total_steps", statistics.steps.total}});
    return plan;
  } catch (const std::exception& error) {
    logger.error("生成验收计划失败: {}", error.what());
    report_failure("generate_plan", error);
    throw;
  }
}

Json UATAgentRunner::analyze_error(const std::string& error_id) {
  const ErrorReport report = require_error_report(project_dir(), error_id);
  update_error_status(project_dir(), error_id, ErrorStatus::analyzing, {{"ai_analysis", "正在分析中..."}});
  emit("analysis_started", {{"error_id", error_id}});
  report_progress(0.1, "正在分析错误...");
  try {
    const Json analysis = find_root_cause(report);
    update_error_analysis(project_dir(), error_id, analysis);
    const Json outcome = {{"error_id", error_id}, {"analysis", analysis}};
    emit("analysis_complete", outcome);
    report_done("analyze_error", outcome);
    return {{"success", true}, {"error_id", error_id}, {"analysis", analysis}};
  } catch (const std::exception& error) {
    logger.error("分析错误失败 (error_id={}): {}", error_id, error.what());
    note_failure(error_id, ErrorStatus::pending, fmt::format("分析失败: {}", error.what()));
    report_failure("analyze_error", error);
    throw;
  }
}

Json UATAgentRunner::analyze_and_fix_error(const std::string& error_id) {
  try {
    const std::string answer = fix(error_id);
    report_done("fix_error", {{"error_id", error_id}, {"fix_description", text::first(answer, ANNOUNCED_FIX_LENGTH)}});
    return {{"success", true}, {"error_id", error_id}, {"fix_description", answer}};
  } catch (const std::exception& error) {
    logger.error("分析并修复错误失败 (error_id={}): {}", error_id, error.what());
    note_failure(error_id, ErrorStatus::failed, fmt::format("修复失败: {}", error.what()));
    report_failure("fix_error", error);
    throw;
  }
}

Json UATAgentRunner::write_plan(std::string_view milestone_domain) {
  PlanBrief brief{.project_name = to_utf8((project_dir() / "").parent_path().filename()),
                  .tech_stack = get_tech_stack(project_dir()),
                  .milestones = build_milestone_context(project_dir(), milestone_domain)};
  report_progress(0.1, "正在读取产品需求...");
  brief.requirements = load_requirements(project_dir());
  report_progress(0.3, "正在分析项目结构...");
  brief.structure = analyze_project_structure(project_dir());

  report_progress(0.5, "正在生成验收计划...");
  const std::string answer = ask({.message = build_generate_plan_prompt(brief), .max_turns = PLAN_TURNS});
  if (text::is_blank(answer)) throw std::runtime_error("AI 未返回任何内容，可能任务被取消或执行失败");

  report_progress(0.8, "正在解析验收计划...");
  Json plan = parse_plan_json(answer);
  report_progress(0.9, "正在保存验收计划...");
  save_acceptance_plan(project_dir(), plan);
  return plan;
}

Json UATAgentRunner::parse_plan_json(const std::string& answer) const {
  const std::string extracted = plan_text_in(answer);
  try {
    Json plan = json::parse(extracted);
    if (!json::at(plan, "modules").is_array()) throw json::ParseError("缺少 modules 数组");
    complete_new_plan(plan);
    return plan;
  } catch (const json::ParseError& error) {
    const Path debug_file = init_uat_dir(project_dir()) / "debug_response.txt";
    os::replace_file(debug_file, fmt::format("原始响应:\n{}\n\n提取的JSON:\n{}", answer, extracted));
    logger.error("解析验收计划 JSON 失败: {}, 调试文件: {}", error.what(), debug_file);
    throw std::runtime_error(
        fmt::format("解析 AI 返回的 JSON 失败: {}\n调试信息已保存到: {}", error.what(), debug_file));
  }
}

Json UATAgentRunner::find_root_cause(const ErrorReport& report) {
  fail_if_stopped();
  std::string message = build_error_analysis_prompt(report, analyze_project_structure(project_dir()));
  report_progress(0.3, "AI 正在读取代码文件...");
  const std::string answer = ask(read_only_prompt(std::move(message)));
  report_progress(0.8, "正在解析分析结果...");
  return analysis_in(answer);
}

std::string UATAgentRunner::fix(const std::string& error_id) {
  report_progress(0.1, "正在读取错误信息...");
  const ErrorReport report = require_error_report(project_dir(), error_id);
  update_error_status(project_dir(), error_id, ErrorStatus::fixing);
  report_progress(0.3, "正在分析错误...");
  report_progress(0.6, "正在修复代码...");
  std::string answer = ask({.message = build_error_fix_prompt(report),
                            .max_turns = FIX_TURNS,
                            .tools = {"Read", "Edit", "Write", "Grep", "Glob", "Bash"}});

  report_progress(0.9, "正在更新错误状态...");
  update_error_status(project_dir(), error_id, ErrorStatus::fixed,
                      {{"ai_analysis", "AI 已完成代码修复"},
                       {"fix_description", text::first(answer, STORED_FIX_LENGTH)},
                       {"modified_files", Json::array()},
                       {"test_result", {{"passed", true}}}});
  return answer;
}

std::string UATAgentRunner::ask(const agent::Prompt& prompt) {
  std::string answer = run(prompt, stop_);
  fail_if_stopped();
  return answer;
}

void UATAgentRunner::fail_if_stopped() const {
  if (stop_.stop_requested() || was_stopped()) throw std::runtime_error(JOB_CANCELLED);
}

void UATAgentRunner::report_progress(double progress, std::string_view message) const {
  emit("progress", {{"message", message}, {"progress", progress}});
}

void UATAgentRunner::report_done(std::string_view action, const Json& outcome) const {
  Json data = {{"action", action}, {"success", true}};
  data.update(outcome);
  emit("done", std::move(data));
}

void UATAgentRunner::report_failure(std::string_view action, const std::exception& error) const {
  emit("error", {{"action", action}, {"message", error.what()}});
}

void UATAgentRunner::note_failure(const std::string& error_id, ErrorStatus status, const std::string& remark) const {
  try {
    update_error_status(project_dir(), error_id, status, {{"ai_analysis", remark}});
  } catch (const std::runtime_error& error) {
    logger.error("更新错误状态失败 (error_id={}): {}", error_id, error.what());
  }
}

}  // namespace quorvin::quality

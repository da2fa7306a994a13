#include "pipeline/orchestration/checks/fix_prompts.h"

#include "base/files.h"
#include "base/text.h"

namespace quorvin::pipeline {
namespace {

std::string list_issues(const GateResult& gate) {
  return "- " + text::join(gate.all_issues(), "\n- ");
}

}  // namespace

std::string feature_fix_prompt(const GateResult& gate, int attempt, int max_attempts, const Path& project_dir) {
  return fmt::format(R"(验证发现以下问题（第 {}/{} 次修复），必须全部修复：
{}

项目目录: {}
请定位问题文件并修复。)",
                     attempt, max_attempts, list_issues(gate), project_dir);
}

std::string milestone_fix_prompt(const GateResult& gate, const Milestone& milestone, std::string_view check) {
  return fmt::format(R"(里程碑 {} {}失败，以下问题必须修复：
{}

里程碑 smoke_tests 配置如下（你需要确保所有测试能通过）：
{})",
                     milestone.domain(), check, list_issues(gate), json::pretty(milestone.smoke_tests()));
}

std::optional<std::string> skill_prompt(const FixAction& action) {
  const auto param = [&](std::string_view name, std::string_view fallback = "") {
    return json::display(action.params, name, fallback);
  };
  const std::map<std::string, std::string> prompts = {
      {"test-generator",
       fmt::format("为 feature #{} 生成测试用例，类别: {}", param("feature_id"), param("category", "backend"))},
      {"refactor-documenter", fmt::format("补充项目文档，任务: {}", param("task", "add_documentation"))},
      {"simplify", fmt::format("重构代码，重点: {}", param("focus", "quality"))},
      {"test-engineer",
       fmt::format("为里程碑 {} 补充集成测试，任务: {}", param("milestone"), param("task", "add_integration_tests"))},
      {"fullstack-integrator",
       fmt::format("验证里程碑 {} 的前后端集成，任务: {}", param("milestone"), param("task", "verify_integration"))},
  };
  const auto found = prompts.find(action.skill);
  return found == prompts.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace quorvin::pipeline

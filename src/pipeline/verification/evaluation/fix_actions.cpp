#include "pipeline/verification/evaluation/fix_actions.h"

#include <fmt/format.h>

#include <algorithm>

#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr int FULL_SCORE = 100;
constexpr int GOOD_ENOUGH_PERCENT = 70;

struct Dimension {
  std::string_view key;
  int cap;
  std::string_view shortfall;
  std::string_view remedy;
  std::string skill;
  int priority;
  Json params;
};

bool is_weak(const Json& score, std::string_view name, int cap) {
  const auto points = json::as_number(score);
  if (!points) throw std::runtime_error(fmt::format("{} 必须是数字，当前是 {}", name, type_name(score)));
  return *points * 100 < cap * GOOD_ENOUGH_PERCENT;
}

std::vector<FixAction> actions_for(const EvaluationResult& result, const std::vector<Dimension>& dimensions) {
  if (!is_weak(result.score, "score", FULL_SCORE)) return {};
  std::vector<FixAction> actions;
  for (const auto& [key, cap, shortfall, remedy, skill, priority, params] : dimensions) {
    const Json score = json::value_or(expect_object(result.details, "details"), key, 0);
    if (!is_weak(score, key, cap)) continue;
    actions.push_back(
        {skill, fmt::format("{} ({}/{} 分)，{}", shortfall, json::display(score), cap, remedy), priority, params});
  }
  std::ranges::stable_sort(actions, {}, &FixAction::priority);
  return actions;
}

}  // namespace

std::vector<FixAction> generate_fix_actions(const EvaluationResult& result, const Feature& feature) {
  const Json& id = json::at(feature.record(), "id");
  const Json for_tests = {{"feature_id", id},
                          {"feature_description", json::at(feature.record(), "description")},
                          {"category", json::at(feature.record(), "category")}};
  const Json for_docs = {{"feature_id", id}, {"task", "add_documentation"}};
  const Json for_quality = {{"feature_id", id}, {"focus", "quality"}};
  const std::vector<Dimension> dimensions = {
      {"test_coverage", 30, "测试覆盖率不足", "需要补充测试用例", "test-generator", 1, for_tests},
      {"documentation", 20, "文档完整性不足", "需要补充代码注释和文档", "refactor-documenter", 2, for_docs},
      {"code_quality", 30, "代码质量不足", "需要重构优化", "simplify", 3, for_quality},
  };
  return actions_for(result, dimensions);
}

std::vector<FixAction> generate_fix_actions_for_milestone(const EvaluationResult& result, const Json& milestone) {
  const auto task = [&](const char* name) -> Json {
    return {{"milestone", json::at(milestone, "name")}, {"task", name}};
  };
  const std::vector<Dimension> dimensions = {
      {"testing", 20, "里程碑测试覆盖不足", "需要补充集成测试", "test-engineer", 1, task("add_integration_tests")},
      {"documentation", 10, "里程碑文档不完整", "需要更新 README 和 API 文档", "refactor-documenter", 2,
       task("update_milestone_docs")},
      {"integration", 30, "集成质量不足", "需要验证前后端集成", "fullstack-integrator", 1, task("verify_integration")},
  };
  return actions_for(result, dimensions);
}

}  // namespace quorvin::pipeline

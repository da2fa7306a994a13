#include "pipeline/verification/evaluation/evaluation_prompts.h"

#include <fmt/format.h>

#include <ranges>

namespace quorvin::pipeline {
namespace {

using namespace fmt::literals;

constexpr std::size_t LISTED_FILES = 5;
constexpr std::size_t LISTED_FEATURES = 10;

constexpr std::string_view FEATURE_PROMPT = R"(你是一位资深的代码审查专家，负责评估 feature 实现质量。

# Feature 信息

**ID**: {id}
**描述**: {description}
**类别**: {category}
**优先级**: {priority}

**实现步骤**:
{steps}

# 上下文信息

**修改的文件** ({changed_count} 个):
{changed_files}

**测试文件** ({test_count} 个):
{test_files}

**README 更新**: {has_readme}

# 评估任务

请从以下四个维度评估该 feature，给出 0-100 的总分：

1. **代码质量** (30 分)
   - 代码是否清晰易读
   - 是否遵循最佳实践

2. **测试覆盖** (30 分)
   - 是否有单元测试
   - 是否有集成测试
   - 关键路径是否被覆盖

3. **文档完整性** (20 分)
   - 是否有必要的代码注释
   - README 是否已更新
   - API 文档是否齐全

4. **功能完整性** (20 分)
   - 所有步骤是否均已实现
   - 是否有遗漏的功能

{answer_format})";

constexpr std::string_view MILESTONE_PROMPT = R"(你是一位资深的项目经理，负责评估里程碑完成度。

# 里程碑信息

**名称**: {name}
**描述**: {description}

**Smoke Tests**:
{smoke_tests}

# 已完成的 Features

总计: {count} 个

{features}

# 上下文信息

- **Docker Compose 存在**: {has_compose_file}
- **README 存在**: {has_readme}
- **API 文档存在**: {has_api_docs}

# 评估任务

请从以下四个维度评估该里程碑，给出 0-100 的总分：

1. **功能完整性** (40 分)
   - 所有 feature 是否均已完成
   - 功能是否符合预期

2. **集成质量** (30 分)
   - 前后端是否正确集成
   - Docker 配置是否完整
   - 服务能否正常启动

3. **测试覆盖** (20 分)
   - 是否定义了 smoke tests
   - 测试是否覆盖关键路径

4. **文档完整性** (10 分)
   - README 是否完整
   - API 文档是否齐全
   - 是否有部署文档

{answer_format})";

constexpr std::string_view ANSWER_FORMAT = R"(# 输出格式

请以 JSON 格式输出评估结果：

```json
{}
```

**评分标准**:
- 90-100: 优秀，passed = true
- 70-89: 良好，passed = true
- 50-69: 及格，passed = true（但有改进空间）
- 0-49: 不及格，passed = false

请开始评估。)";

std::string answer_format(const Json& example_details) {
  const Json example = {{"passed", true},
                        {"score", 85.0},
                        {"issues", Json::array({"问题 1", "问题 2"})},
                        {"suggestions", Json::array({"建议 1", "建议 2"})},
                        {"details", example_details}};
  return fmt::format(ANSWER_FORMAT, json::pretty(example));
}

std::string first_files(std::vector<Path> files) {
  files.resize(std::min(files.size(), LISTED_FILES));
  return json::pretty(files);
}

std::string first_features(const Features& features) {
  Json listed = Json::array();
  for (const Feature& feature : features | std::views::take(LISTED_FEATURES)) {
    listed.push_back(
        {{"id", json::at(feature.record(), "id")}, {"description", json::at(feature.record(), "description")}});
  }
  return json::pretty(listed);
}

}  // namespace

std::string feature_evaluation_prompt(const Feature& feature, const FeatureContext& context) {
  const auto field = [&](std::string_view key) { return json::display(json::at(feature.record(), key)); };
  return fmt::format(
      FEATURE_PROMPT, "id"_a = field("id"), "description"_a = field("description"), "category"_a = field("category"),
      "priority"_a = field("priority"),
      "steps"_a = json::pretty(json::value_or(feature.record(), "steps", Json::array())),
      "changed_count"_a = context.changed_files.size(), "changed_files"_a = first_files(context.changed_files),
      "test_count"_a = context.test_files.size(), "test_files"_a = first_files(context.test_files),
      "has_readme"_a = json::display(context.has_readme),
      "answer_format"_a =
          answer_format({{"code_quality", 25}, {"test_coverage", 20}, {"documentation", 18}, {"functionality", 20}}));
}

std::string milestone_evaluation_prompt(const Json& milestone, const Features& completed,
                                        const MilestoneContext& context) {
  return fmt::format(
      MILESTONE_PROMPT, "name"_a = json::display(json::at(milestone, "name")),
      "description"_a = json::display(json::at(milestone, "description")),
      "smoke_tests"_a = json::pretty(json::value_or(milestone, "smoke_tests", Json::array())),
      "count"_a = completed.size(), "features"_a = first_features(completed),
      "has_compose_file"_a = json::display(context.has_compose_file),
      "has_readme"_a = json::display(context.has_readme), "has_api_docs"_a = json::display(context.has_api_docs),
      "answer_format"_a =
          answer_format({{"functionality", 35}, {"integration", 25}, {"testing", 15}, {"documentation", 8}}));
}

}  // namespace quorvin::pipeline

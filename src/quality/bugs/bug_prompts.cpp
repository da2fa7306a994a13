#include "quality/bugs/bug_prompts.h"

#include <fmt/format.h>

namespace quorvin::quality {
namespace {

constexpr const char* ANALYSIS_PROMPT = R"(你是一个代码分析专家。请分析以下 bug 报告，找出根本原因。

## Bug 信息
- Bug ID: {id}
- 标题: {title}
- 描述: {description}
- 来源: {source}

## 项目结构
{structure}

## 任务
请使用 Read、Grep、Glob 工具阅读相关的源代码，找出这个 bug 的根本原因。
分析完成后，以纯 JSON 输出结果（不要使用代码块），格式如下：
{{
  "root_cause": "根本原因的说明",
  "affected_files": ["src/xxx.py", "src/yyy.tsx"],
  "fix_suggestion": "建议的修复方案",
  "priority": "high"
}}
其中 priority: high | medium | low

注意：只能使用 Read、Grep、Glob 工具，不要修改任何代码。)";

}  // namespace

std::string build_bug_analysis_prompt(const pipeline::BugReport& report, std::string_view structure) {
  using namespace fmt::literals;
  return fmt::format(ANALYSIS_PROMPT, "id"_a = report.id(), "title"_a = report.title(),
                     "description"_a = report.description(), "source"_a = report.source(), "structure"_a = structure);
}

}  // namespace quorvin::quality

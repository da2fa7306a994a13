#include "quality/acceptance/uat_prompts.h"

#include <fmt/format.h>

namespace quorvin::quality {
namespace {

constexpr const char* PLAN_PROMPT = R"(你是一个专业的测试工程师,负责为软件项目生成用户验收测试计划。

# 项目信息
- 项目名称: {name}
- 技术栈: {tech_stack}
{milestones}
# 产品需求
{requirements}

# 项目代码结构
{structure}

# 你的任务
请生成一份分层的验收测试计划,帮助非技术用户手动验证项目的各项功能。
{milestone_rules}
## 输出格式要求
请输出如下层次的 JSON 结构:
- modules: 大的功能模块,每个包含 id、name、description、priority (high 或 medium)、order (从 1 开始) 和 sub_modules
- sub_modules: 模块下的具体功能,每个包含 id、name、description 和 steps
- steps: 测试步骤,每个包含:
  - id: 唯一标识,格式为 STEP_XXX_YYY
  - order: 步骤顺序,从 1 开始
  - action: 用户要做的操作,简单、清晰、口语化
  - expected: 预期结果,可观察、可验证

## 测试步骤设计原则
1. 使用非技术的日常语言,避免专业术语
2. 每个步骤只包含一个操作
3. 预期结果必须能够直接观察到
4. 按照用户真实的操作顺序排列
5. 覆盖正常流程、边界情况和错误处理

## 示例
```json
{{
  "modules": [
    {{
      "id": "MOD_USER",
      "name": "用户管理",
      "description": "用户注册、登录等功能",
      "priority": "high",
      "order": 1,
      "sub_modules": [
        {{
          "id": "SUBMOD_REGISTER",
          "name": "用户注册",
          "description": "新用户创建账号",
          "steps": [
            {{
              "id": "STEP_REG_001",
              "order": 1,
              "action": "在注册表单中填写用户名 'testuser'、邮箱 'test@example.com' 和密码 'Vrol592#'",
              "expected": "表单验证通过,无错误提示"
            }},
            {{
              "id": "STEP_REG_002",
              "order": 2,
              "action": "点击注册按钮",
              "expected": "显示注册成功的提示,并跳转到登录页面"
            }}
          ]
        }}
      ]
    }}
  ]
}}
```

重要: 请直接输出 JSON 对象，不要使用代码块格式（不要用 ```json），不要添加任何解释文字。只需要输出从左花括号开始、到右花括号结束的纯 JSON 内容。)";

constexpr const char* MILESTONE_RULES = R"(
## 里程碑结构要求
1. 每个里程碑对应一个 module
2. 里程碑下的功能作为该 module 的 sub_modules
3. 只为状态是 completed 的功能生成测试步骤
4. 第一个里程碑的 module priority 为 "high",其余为 "medium"
)";

constexpr const char* ANALYSIS_PROMPT = R"(你是一个代码分析专家。请分析以下 UAT 测试错误，找出根本原因。

## 错误信息
- 错误 ID: {id}
- 测试步骤: {step}
- 错误类型: {type}
- 用户描述: {description}
- 错误日志:
{logs}

## 项目结构
{structure}

## 任务
请使用 Read、Grep、Glob 工具阅读相关的源代码文件，找出这个错误的根本原因。
分析完成后，以纯 JSON 输出分析结果（不要使用代码块），格式如下：
{{
  "error_category": "bug",
  "root_cause": "根本原因的说明",
  "affected_files": ["src/xxx.py", "src/yyy.tsx"],
  "suggested_fix": "建议的修复方案",
  "severity": "high"
}}

error_category: bug | unfinished_feature | configuration | environment
severity: high | medium | low

注意：只能使用 Read、Grep、Glob 工具，不要修改任何文件。)";

constexpr const char* FIX_PROMPT = R"(你是一个专业的调试工程师,负责分析和修复软件缺陷。

# 错误信息
- 测试步骤: {step}
- 用户描述: {description}
- 错误类型: {type}
- 错误日志: {logs}

# 你的任务
1. 分析错误的原因
2. 定位需要修改的代码
3. 直接编辑代码,修复问题
4. 验证修改后的逻辑是否正确

# 注意事项
- 使用 Read 工具读取文件
- 使用 Edit 工具修改文件
- 修复完成后,简要说明修复的内容

请开始分析并修复错误。)";

}  // namespace

using namespace fmt::literals;

std::string build_generate_plan_prompt(const PlanBrief& brief) {
  return fmt::format(PLAN_PROMPT, "name"_a = brief.project_name, "tech_stack"_a = brief.tech_stack,
                     "milestones"_a = brief.milestones ? fmt::format("\n{}\n", *brief.milestones) : "",
                     "requirements"_a = brief.requirements, "structure"_a = brief.structure,
                     "milestone_rules"_a = brief.milestones ? MILESTONE_RULES : "");
}

std::string build_error_analysis_prompt(const ErrorReport& report, std::string_view structure) {
  return fmt::format(ANALYSIS_PROMPT, "id"_a = report.id(), "step"_a = report.step_description(),
                     "type"_a = json::display(report.record(), "error_type"),
                     "description"_a = report.user_description(),
                     "logs"_a = json::display(report.record(), "error_logs", "（无）"), "structure"_a = structure);
}

std::string build_error_fix_prompt(const ErrorReport& report) {
  const auto member = [&](std::string_view key) { return json::display(report.record(), key, "N/A"); };
  return fmt::format(FIX_PROMPT, "step"_a = member("step_description"), "description"_a = member("user_description"),
                     "type"_a = member("error_type"), "logs"_a = member("error_logs"));
}

}  // namespace quorvin::quality

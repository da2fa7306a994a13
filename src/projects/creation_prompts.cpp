#include "projects/creation_prompts.h"

#include <fmt/format.h>

#include "chat/prompts.h"

namespace quorvin::projects {
namespace {

constexpr const char* ANALYSIS_SYSTEM_PROMPT = R"(你是一个项目架构师和任务规划专家。

你的任务是：
1. 根据用户的项目描述，设计项目架构
2. 生成详细的任务列表（feature-list.json）
3. 每个任务包含：id, category, description, priority, depends_on, steps, passes

要求：
- 任务要具体、可执行
- 合理设置依赖关系
- 优先级从 1（最高）到 5（最低）
- 所有任务的 passes 字段设为 false
- 任务描述要清晰明确
)";

constexpr std::string_view ANALYSIS_MESSAGE = R"(请根据以下项目描述，生成项目架构和任务列表：

## 项目描述
{}

## 要求
1. 分析项目需求，设计合理的项目架构
2. 将任务列表写入 .delvare/feature-list.json
3. 每个任务必须包含：
   - id: 任务编号（从 1 开始）
   - category: 分类（如 "基础设施"、"核心功能"、"UI"等）
   - description: 任务描述
   - priority: 优先级（1-5）
   - depends_on: 依赖的任务 ID 列表
   - steps: 实现步骤列表
   - passes: false（初始状态）

4. 创建 .delvare/project-progress.json，内容：
   {{"status": "pending", "total_features": <任务数量>, "completed_features": 0}}

5. 不要创建实际的项目文件，只生成任务列表

请开始工作。)";

}  // namespace

agent::Prompt analysis_prompt(std::string_view description) {
  return {.system = ANALYSIS_SYSTEM_PROMPT, .message = fmt::format(ANALYSIS_MESSAGE, description), .tools = {"Write"}};
}

agent::Prompt project_chat_prompt(std::string message) {
  return {.system = std::string(chat::assistant_role()),
          .message = std::move(message),
          .tools = {"Read", "Write", "Edit", "Bash", "Grep", "Glob"}};
}

}  // namespace quorvin::projects

#include "pipeline/agents/initializer_prompts.h"

#include <fmt/format.h>

namespace quorvin::pipeline {
namespace {

constexpr std::string_view CREATION_MESSAGE = R"(请根据以下需求描述，初始化一个新项目：

## 项目需求
{}

## 当前状态
目录是空的，项目需要从零开始搭建。当前工作目录就是项目根目录。

## 要求
1. 直接创建文件和目录，不要先列目录或读取文件
2. 将功能清单写入 `.delvare/feature-list.json`
   - 每个 feature 必须包含 id, category, description, priority, depends_on, steps, passes
   - 所有 `passes` 都设为 false
   - 每个功能域的最后一个 feature 之后，追加一个冒烟测试 feature：
     ```json
     {{
       "id": <下一个 id>,
       "category": "test",
       "skill_type": "test-engineer",
       "description": "冒烟测试：<该功能域名称> - 验证 <功能域的核心 API 和页面> 可正常访问",
       "priority": 1,
       "depends_on": [<该功能域所有 feature 的 id>],
       "passes": false,
       "milestone_domain": "<该功能域的 milestone_domain>"
     }}
     ```
     它依赖该功能域的所有 feature，并使用相同的 milestone_domain
3. 创建 init.sh 脚本，用于安装依赖并启动开发服务器
4. 初始化 `.delvare/project-progress.json`
5. 全部完成后提交代码，提交信息为 "feat: 初始化项目"

**重要**：
- 不要读取不存在的文件
- 立即开始创建项目结构
- 确保 feature-list.json 中所有 `passes` 都是 false
)";

constexpr std::string_view IMPORT_MESSAGE = R"(这是一个已有项目，请先了解项目结构，然后根据以下需求创建增量功能清单：

## 修改需求
{}

## 要求
1. 先列出目录并读取关键文件，了解项目结构
2. 将增量功能清单写入 `.delvare/feature-list.json`
3. 创建或更新 init.sh
4. 初始化 `.delvare/project-progress.json`
5. 不要修改现有代码
6. 完成后提交

当前工作目录就是项目根目录。)";

}  // namespace

std::string creation_message(std::string_view user_prompt) {
  return fmt::format(CREATION_MESSAGE, user_prompt);
}

std::string import_message(std::string_view user_prompt) {
  return fmt::format(IMPORT_MESSAGE, user_prompt);
}

}  // namespace quorvin::pipeline

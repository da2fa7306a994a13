#include "pipeline/agents/coder_prompts.h"

#include "base/files.h"
#include "base/text.h"
#include "pipeline/agents/project_briefing.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t MAX_STRUCTURE_LENGTH = 2000;

constexpr std::string_view SESSION_MESSAGE = R"(开始新的编码 session。

## 项目状态
项目已经存在，当前工作目录就是项目根目录。
**路径规则**：project-meta.json 中的 `backend_root` 和 `frontend_root` 都相对于项目根目录，请直接使用，不要再嵌套一层（例如 backend/backend/...）。

## 重要文件路径
- Feature 列表: `{list}`
- 项目进度: `.delvare/project-progress.json`

## 项目结构（主要目录）
```
{structure}
```

## 当前进度
- 总 feature 数: {total}
- 已完成: {completed}
- 剩余: {remaining}

## 本次要实现的任务
{explanation}

{task}
## 请开始工作：
1. 立即开始实现：上面的项目结构已经足够，不需要再探索项目
2. 用 Read 工具按绝对路径读取文件；大文件先用 Grep 定位，再用 offset 和 limit 只读需要的部分
3. 实现这个 feature：大文件的局部修改用 Edit，新文件用 Write，执行命令用 Bash
4. 实现过程中不要过度验证
5. 全部写完后统一测试一次
6. 测试通过后，更新 `{list}` 中该 feature 的 `passes` 字段
7. 通过 Bash 执行 git add 和 git commit 提交代码

**重要提示**：
- 你是 Agent {agent_id}，正在处理 Feature #{id}
- 项目结构已经给出，不要再探索
- 不要重复读取同一个文件
- 超过 20 KB 的文件先用 Grep 定位，再分段读取
- 读过的内容已经在对话中，直接使用即可

## TIP 文件读取成本提示
完整读取一个 34 KB 的文件，每次约消耗 8,500 tokens（$0.13）；先 Grep 再局部 Read 只需约 1,000 tokens（$0.015），节省 88%。

## 验证与自动修复（必须遵守）
实现完成后，必须运行以下验证命令，确保代码质量：
{commands}
**如果验证失败，必须自动修复**：
1. 分析错误信息（类型错误、编译错误、lint 错误）
2. 定位出错的文件和行号
3. 修复问题，不要引入新的问题
4. 重新运行验证命令
5. 重复以上步骤，最多自动修复 3 次
6. 所有验证通过后，在 `{list}` 中把该 feature 的 `passes` 设为 `true`，`status` 设为 `"completed"`
7. 提交代码（git commit）
)";

constexpr std::string_view TEST_FIX_MESSAGE = R"({}失败，需要分析错误并修复。

测试描述：{}

上一次执行的输出：
{}

请分析错误原因，判断是前端问题还是后端问题，然后修复代码。
修复后不需要重新运行测试，系统会自动重试。)";

std::string task_block(const Feature& feature) {
  std::string block = fmt::format("\n### Feature #{}: {}\nPriority: {}\n", feature.id(), feature.description(),
                                  json::display(feature.priority(1)));

  std::vector<std::string> dependencies;
  for (const Json& id : feature.depends_on()) dependencies.push_back("#" + json::display(id));
  if (!dependencies.empty()) block += fmt::format("依赖: {} (已完成)\n", text::join(dependencies, ", "));

  if (!feature.steps().empty()) block += "验收步骤:\n";
  for (const Json& step : feature.steps()) block += fmt::format("  - {}\n", json::display(step));
  return block;
}

std::string command_items(const ValidationCommands& commands) {
  const auto item = [](std::string_view label, const std::string& command) {
    return command.empty() ? "" : fmt::format("- **{}**：`{}`\n", label, command);
  };
  return item("构建验证", commands.build) + item("Lint 检查", commands.lint) + item("测试", commands.test);
}

}  // namespace

std::string session_message(const Path& project_dir, const FeatureList& list, const Features& features,
                            const Selection& selection, std::string_view agent_id) {
  using namespace fmt::literals;
  const std::int64_t completed = count_passing(features);
  const std::string structure = get_project_structure(project_dir);
  return fmt::format(
      SESSION_MESSAGE, "list"_a = fmt::format(".delvare/{}", list.file().filename()),
      "structure"_a = text::shorten(structure, MAX_STRUCTURE_LENGTH, "\n... (更多文件省略)"),
      "total"_a = features.size(), "completed"_a = completed, "remaining"_a = std::ssize(features) - completed,
      "explanation"_a = selection.explanation, "task"_a = task_block(*selection.feature), "agent_id"_a = agent_id,
      "id"_a = selection.feature->id(), "commands"_a = command_items(get_validation_commands(project_dir)));
}

std::string test_fix_message(const Feature& feature, std::string_view output) {
  return fmt::format(TEST_FIX_MESSAGE, feature.category() == "e2e" ? "E2E 测试" : "冒烟测试", feature.description(),
                     output);
}

}  // namespace quorvin::pipeline

#include "chat/prompts.h"

#include "base/folder.h"
#include "base/store.h"
#include "base/text.h"
#include "core/locations.h"

namespace quorvin::chat {
namespace {

constexpr std::string_view ASSISTANT_ROLE = R"(你是一个项目助手，专门帮助用户理解和使用当前项目。

你的职责：
1. 回答关于项目的问题（如何运行、主要功能、技术栈等）
2. 帮助用户解决项目相关的问题
3. 提供项目使用建议和最佳实践
4. 分析项目代码和结构

你可以使用以下工具：
- Read: 读取项目文件
- Grep: 搜索项目代码
- Glob: 查找文件
- Bash: 执行命令（如查看依赖、运行测试等）

注意事项：
- 基于项目实际内容回答，不要猜测
- 如果不确定，先使用工具查看项目文件
- 提供清晰、简洁的答案
- 必要时给出代码示例或命令示例
)";

constexpr std::string_view TESTING_ROLE = R"(你是一个测试管理助手，帮助用户管理和执行项目测试。

你的职责：
1. 帮助用户编写和管理测试用例
2. 分析测试结果，定位失败原因
3. 提供测试策略建议（单元测试、集成测试、E2E 测试）
4. 帮助提高测试覆盖率
5. 分析代码变更对测试的影响

你可以使用以下工具：
- Read: 读取项目文件和测试文件
- Write: 创建或修改测试文件
- Edit: 编辑现有测试文件
- Bash: 执行测试命令
- Grep: 搜索代码和测试
- Glob: 查找文件

注意事项：
- 基于项目实际的测试框架和配置回答
- 优先查看现有测试文件了解项目测试风格
- 提供可直接运行的测试代码
)";

constexpr std::string_view LONG_CONTENT_RULES = R"(长内容处理规则（非常重要）：
为避免输出超限导致 API 错误，当需要输出长内容时：
- ❌ 不要在聊天中直接输出超长文档、大量代码、完整文件内容
- ✅ 使用 Write 工具将长内容写入文件
- ✅ 在聊天中只给出核心要点摘要（500字以内）+ 文件路径
- ✅ 简短问答（1000字内）可以直接回复
)";

constexpr std::string_view LATEST_RUN = R"(文件路径: `{}`
共 {} 次运行记录

最近一次运行 ({}):
- 框架: {}
- 总计: {}, 通过: {}, 失败: {}, 跳过: {}
- 耗时: {})";

constexpr const char* UNKNOWN = "未知";
constexpr std::size_t MAX_FAILURES_SHOWN = 10;
constexpr std::size_t MAX_ERROR_LENGTH = 100;

struct DataItem {
  const char* name;
  const char* ending;
  const char* description;
};

constexpr DataItem DATA_ITEMS[] = {{"project-meta.json", "", "项目元信息"},
                                   {"feature-list.json", "", "功能列表"},
                                   {"uat", "/", "验收测试数据"},
                                   {"testing", "/", "测试运行数据"},
                                   {"docs", "/", "项目文档"}};

std::string data_files(const Path& project_dir) {
  std::vector<std::string> lines;
  for (const auto& [name, ending, description] : DATA_ITEMS) {
    const Path item = core::hidden_dir(project_dir) / name;
    if (files::exists(item)) lines.push_back(fmt::format("- `{}{}` — {}", item, ending, description));
  }
  return text::join(lines, "\n");
}

std::string failed_tests(const Json& run) {
  std::vector<std::string> lines;
  for (const Json& test : json::array(run, "tests")) {
    if (json::at(test, "status") != "failed" || lines.size() == MAX_FAILURES_SHOWN) continue;
    lines.push_back(fmt::format("- {}: {}", json::display(test, "name", UNKNOWN),
                                text::first(json::display(test, "error"), MAX_ERROR_LENGTH)));
  }
  return lines.empty() ? "" : "\n\n失败的测试:\n" + text::join(lines, "\n");
}

std::string test_results(const Path& file) try {
  if (!files::exists(file)) return "暂无测试运行记录。";
  const Json history = JsonStore(file, Json::object(), JsonStore::IfDamaged::fail).load();
  const Json& runs = json::array(history, "runs");
  if (runs.empty()) return fmt::format("文件路径: `{}`\n暂无运行记录。", file);

  const Json& run = runs.front();
  const Json& summary = json::at(run, "summary");
  const auto count = [&](std::string_view key) { return json::display(summary, key, "0"); };
  return fmt::format(LATEST_RUN, file, runs.size(), json::display(run, "timestamp", UNKNOWN),
                     json::display(run, "framework", UNKNOWN), count("total"), count("passed"), count("failed"),
                     count("skipped"), json::display(summary, "duration", UNKNOWN)) +
         failed_tests(run);
} catch (const std::runtime_error&) {
  return fmt::format("文件路径: `{}`（读取失败，请用 Read 工具查看）", file);
}

std::string test_reports(const Path& folder) {
  for (const Path& file : files::newest_first(files::list(folder))) {
    if (file.extension() != ".md") continue;
    return fmt::format("报告目录: `{}`\n最新报告: `{}`（需要时用 Read 工具查看详情）", folder, file);
  }
  return "";
}

}  // namespace

std::string compose_system_prompt(std::string_view role, const Path& project_dir,
                                  std::initializer_list<PromptSection> sections) {
  std::string prompt = fmt::format("{}\n{}\n## 项目路径\n\n项目根目录: `{}`", role, LONG_CONTENT_RULES, project_dir);
  for (const auto& [heading, body] : sections) {
    if (!body.empty()) prompt += fmt::format("\n\n## {}\n\n{}", heading, body);
  }
  return prompt;
}

std::string_view assistant_role() {
  return ASSISTANT_ROLE;
}

std::string build_assistant_system_prompt(const Path& project_dir) {
  return compose_system_prompt(ASSISTANT_ROLE, project_dir, {{"项目数据文件", data_files(project_dir)}});
}

std::string build_testing_chat_system_prompt(const Path& project_dir) {
  const Path testing = core::hidden_dir(project_dir) / "testing";
  return compose_system_prompt(
      TESTING_ROLE, project_dir,
      {{"测试运行结果", test_results(testing / "test-runs.json")}, {"测试报告", test_reports(testing / "reports")}});
}

}  // namespace quorvin::chat

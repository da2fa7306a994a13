#include "quality/acceptance/uat_chat_prompt.h"

#include <ranges>

#include "base/files.h"
#include "base/json_choice.h"
#include "base/text.h"
#include "core/projects/feature_file.h"
#include "quality/acceptance/acceptance_plan.h"
#include "quality/acceptance/error_reports.h"

namespace quorvin::quality {
namespace {

constexpr std::size_t LISTED_ERRORS = 5;
constexpr std::size_t MAX_ERROR_LENGTH = 80;

constexpr const char* UNREADABLE = "（读取失败，请用 Read 工具查看）";
constexpr const char* NO_ERRORS = "暂无错误报告。";

constexpr const char* INSTRUCTIONS = R"(你是一个验收测试助手，帮助用户进行用户验收测试（UAT）。

你的职责：
1. 帮助用户生成和管理验收计划
2. 引导用户逐步完成验收步骤
3. 分析验收中发现的问题
4. 给出修复建议，并创建 Bug 任务
5. 生成验收报告和进度总结

你可以使用以下工具：
- Read: 读取项目文件
- Write: 创建或写入文件
- Edit: 修改已有文件
- Bash: 执行命令
- Grep: 搜索项目代码
- Glob: 查找文件

注意事项：
- 基于验收计划和功能列表回答问题
- 关注用户体验和功能的完整性
- 发现问题时，给出清晰的复现步骤

长内容处理规则（非常重要）：
- 不要在对话中输出很长的文档、大段代码或完整的文件
- 长内容请使用 Write 工具写入文件
- 对话中只给出要点摘要（500 字以内）和文件路径
- 简短的回答（1000 字以内）可以直接给出
)";

std::string path_line(const Path& file) {
  return fmt::format("文件路径: `{}`", file);
}

std::string plan_section(const Path& project_dir) {
  const Path file = acceptance_plan_path(project_dir);
  if (!files::exists(file)) return "尚未生成验收计划。";
  const std::optional<Json> plan = load_acceptance_plan(project_dir);
  if (!plan) return path_line(file) + UNREADABLE;

  const StepCounts all = calculate_statistics(*plan).steps;
  std::string section =
      fmt::format("{}\n当前进度: 共 {} 步骤 — ✅ {} 通过, ❌ {} 失败, ⏳ {} 待验证\n模块列表:", path_line(file), all.total,
                  all.passed, all.failed, all.pending());
  for (const Json& module : json::array(*plan, "modules")) {
    const StepCounts steps = count_steps(module);
    section += fmt::format("\n- {} ({}/{})", json::display(module, "name", "未命名"), steps.passed, steps.total);
  }
  return section;
}

std::string shown_status(const ErrorReport& report) {
  return json::display(report.record(), "status", "pending");
}

/// As in "2 pending, 1 fixed".
std::string count_by_status(const std::vector<ErrorReport>& reports) {
  nlohmann::ordered_map<std::string, int> counts;
  for (const ErrorReport& report : reports) ++counts[shown_status(report)];
  std::vector<std::string> parts;
  for (const auto& [status, count] : counts) parts.push_back(fmt::format("{} {}", count, status));
  return text::join(parts, ", ");
}

std::string error_line(const ErrorReport& report) {
  const std::string description = json::first_set(report.record(), {"user_description", "description"}, "未知");
  return fmt::format("- [{}] {}", shown_status(report), text::first(description, MAX_ERROR_LENGTH));
}

std::string error_section(const Path& project_dir) {
  const Path file = error_reports_path(project_dir);
  if (!files::exists(file)) return NO_ERRORS;
  std::vector<ErrorReport> reports;
  try {
    reports = load_error_reports_strictly(project_dir);
  } catch (const std::runtime_error&) {
    return path_line(file) + UNREADABLE;
  }
  if (reports.empty()) return fmt::format("{}\n{}", path_line(file), NO_ERRORS);

  std::string section =
      fmt::format("{}\n共 {} 个错误 ({})\n最近的错误:", path_line(file), reports.size(), count_by_status(reports));
  const std::size_t older = reports.size() - std::min(reports.size(), LISTED_ERRORS);
  for (const ErrorReport& report : reports | std::views::drop(older)) section += "\n" + error_line(report);
  return section;
}

}  // namespace

std::string build_uat_system_prompt(const Path& project_dir) {
  std::string prompt = fmt::format("{}\n## 项目路径\n项目根目录: `{}`\n\n## 验收计划\n{}\n\n## 错误报告\n{}",
                                   INSTRUCTIONS, project_dir, plan_section(project_dir), error_section(project_dir));
  if (const Path features = core::feature_list_path(project_dir); files::exists(features)) {
    prompt += fmt::format("\n\n## 功能列表\n{}（需要时用 Read 工具查看详情）", path_line(features));
  }
  return prompt;
}

}  // namespace quorvin::quality

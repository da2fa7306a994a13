#include "workspace/guidance/architect_prompts.h"

#include "base/json_choice.h"
#include "base/store.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/projects/feature_file.h"
#include "core/projects/project_meta.h"
#include "workspace/product/documents.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.utils.project_init");

constexpr std::size_t MAX_FEATURES = 8;
constexpr std::size_t MAX_SUMMARY_LENGTH = 2000;

constexpr const char* FALLBACK_INSTRUCTIONS = "你是架构设计师，负责生成项目的架构设计文档（project-meta.json）。";

/// The skill has the Write tool create a relative path; here the tool gets an absolute one.
constexpr std::pair<std::string_view, std::string_view> REWORDINGS[] = {
    {"使用 Write 工具创建 `.delvare/project-meta.json`，包含：",
     "输出 JSON 内容到 `.delvare/project-meta.json`，包含："},
    {"必须使用 Write 工具创建文件，路径为 `.delvare/project-meta.json`",
     "必须将文件保存到 `.delvare/project-meta.json`"},
};

constexpr const char* SYSTEM_PROMPT = R"({instructions}

---

## 自动化任务指令

**绝对禁止询问任何问题。** 根据提供的信息直接做出判断并生成文件。

必须使用 Write 工具将文件保存到绝对路径：`{file}`
禁止使用相对路径。

这是自动化流程，没有人可以回答你的问题。)";

constexpr const char* FINAL_ORDER = R"(**重要指令：**
- 不要询问任何问题，根据以上信息直接做出合理判断
- 如果技术栈不明确，根据任务描述推断（Web 应用默认 React + Node.js/FastAPI + PostgreSQL）
- 必须立即使用 Write 工具将文件写入绝对路径 `{}`，禁止使用相对路径
- 这是自动化流程，没有人可以回答你的问题)";

std::string instructions(const Path& server_dir) {
  auto skill = files::try_read_text(server_dir / ".claude/skills/dev/architect/SKILL.md");
  if (!skill) {
    logger.warning("[ProjectInit] architect SKILL.md 未找到，使用最小 fallback prompt");
    return FALLBACK_INSTRUCTIONS;
  }
  for (const auto& [phrase, rewording] : REWORDINGS) skill = text::replace_all(*skill, phrase, rewording);
  return *skill;
}

std::string describe_feature(const Json& feature) {
  std::string line = json::first_set(feature, {"name", "title", "feature"});
  if (line.empty()) line = json::display(feature);
  const std::string description = json::first_set(feature, {"description", "desc"});
  return description.empty() ? line : line + ": " + description;
}

std::string feature_context(const Path& project_dir) {
  try {
    const Json features = JsonStore(core::feature_list_path(project_dir), nullptr, JsonStore::IfDamaged::fail).load();
    if (!features.is_array()) return "";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::min(features.size(), MAX_FEATURES); ++i) {
      lines.push_back(fmt::format("{}. {}", i + 1, describe_feature(features[i])));
    }
    logger.info("[ProjectInit] 加载了 {} 条功能需求", lines.size());
    return fmt::format("已有功能需求（前 {} 条）：\n{}", MAX_FEATURES, text::join(lines, "\n"));
  } catch (const std::runtime_error& error) {
    logger.warning("[ProjectInit] 读取 feature-list.json 失败: {}", error.what());
    return "";
  }
}

std::string product_summary(const Path& project_dir) {
  const std::vector<Path> documents = markdown_files_in(product_documents_dir(project_dir));
  if (documents.empty()) return "";
  try {
    std::string summary = text::first(files::read_text(documents.front()), MAX_SUMMARY_LENGTH);
    logger.info("[ProjectInit] 加载产品摘要: {} ({} 字符)", documents.front().filename(), text::length(summary));
    return summary;
  } catch (const std::system_error& error) {
    logger.warning("[ProjectInit] 读取产品摘要失败: {}", error.what());
    return "";
  }
}

}  // namespace

std::string architect_system_prompt(const Path& project_dir, const Path& server_dir) {
  return fmt::format(SYSTEM_PROMPT, fmt::arg("instructions", instructions(server_dir)),
                     fmt::arg("file", to_utf8(core::project_meta_path(project_dir))));
}

std::string architect_message(const Path& project_dir, std::string_view requirement) {
  const std::string features = feature_context(project_dir);
  const std::string summary = product_summary(project_dir);

  std::string message;
  if (!summary.empty()) message += fmt::format("产品摘要：\n{}\n\n", summary);
  if (!features.empty()) message += features + "\n\n";
  if (!requirement.empty()) message += fmt::format("额外需求说明：\n{}\n\n", requirement);
  return message + fmt::format(FINAL_ORDER, core::project_meta_path(project_dir));
}

}  // namespace quorvin::workspace

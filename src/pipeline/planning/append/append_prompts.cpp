#include "pipeline/planning/append/append_prompts.h"

#include <array>

#include "base/files.h"
#include "base/text.h"
#include "core/projects/project_meta.h"
#include "pipeline/orchestration/milestones/milestone.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t RECENT_FEATURES = 5;
constexpr std::size_t EXAMPLES_PER_MILESTONE = 3;

constexpr std::array TEXT_EXTENSIONS = {".txt",  ".md",  ".py",   ".js",  ".ts",  ".java", ".go",
                                        ".rs",   ".c",   ".cpp",  ".h",   ".css", ".html", ".json",
                                        ".yaml", ".yml", ".toml", ".xml", ".sh",  ".bash"};
constexpr std::array IMAGE_EXTENSIONS = {".png", ".jpg", ".jpeg", ".gif", ".webp"};

constexpr std::string_view FEATURE_FIELDS = R"(## 每个 feature 的字段

- id：整数，从 {next_id} 开始递增
- category："frontend"、"backend"、"fullstack"、"test"、"e2e" 之一
- skill_type：普通 feature 为 null，冒烟测试为 "test-engineer"，E2E 测试为 "playwright-skill"
- description：功能描述
- priority：1
- depends_on：所依赖 feature 的整数 id 列表
- passes：false
- milestone_domain：上面列表中的一个域)";

constexpr std::string_view TOOL_LOOP_TASK =
    R"(你是架构师助手，负责把新需求拆解成 feature，追加到已有的 feature 列表之后。

## 项目技术栈

{tech_stack}

## 可用里程碑域（milestone_domain 必须从此列表中选择，不得自造）

{milestones}

## 工作流程

1. 分析新需求
2. 调用 append_features，每批 5-10 个；id 从 {next_id} 开始递增，milestone_domain 必须与列表中的完全一致
3. 每个域的最后一个普通 feature 之后紧跟冒烟测试（category "test"，skill_type "test-engineer"）
4. 关键用户流程在冒烟测试之后安排 E2E 测试（category "e2e"，skill_type "playwright-skill"）

{fields}

## 注意

- 不要修改已有的 feature
- 已有 feature 已经覆盖该需求时，不要追加
- 输入不是真正的需求（问候、闲聊）时，不要追加)";

constexpr std::string_view SCHEMA_TASK =
    R"(你是架构师助手，负责把新需求拆解成 feature，并以一个包含 features 数组的 JSON 对象作答。

## 项目技术栈

{tech_stack}

## 可用里程碑域（milestone_domain 必须从此列表中选择）

{milestones}

{fields}

## 注意

- 每个域的末尾安排冒烟测试（category 为 test）
- 关键用户流程安排 E2E 测试（category 为 e2e）
- 已有 feature 已经覆盖该需求，或输入不是真正的需求（问候、闲聊）时，返回空的 features 数组)";

constexpr std::string_view MESSAGE = R"(这是一个已有项目，现在需要追加新的需求。

## 项目当前状态

项目路径：{project_dir}
总 feature 数量：{total}
- 已完成：{completed}
- 未完成：{pending}

## 已有 features 概览

{overview}
## 新增需求

{requirement}

## 上传的文件

{files}

{request}，id 从 {next_id} 开始。)";

std::string describe_milestones(const Json& meta) {
  const auto milestones = milestones_in(meta);
  if (milestones.empty()) return "（project-meta.json 未生成，请根据功能域自行命名）";

  std::vector<std::string> lines;
  for (const Milestone& milestone : milestones) {
    if (milestone.domain().empty()) continue;
    std::vector<std::string> examples;
    for (const Json& feature : milestone.required_features()) {
      if (examples.size() < EXAMPLES_PER_MILESTONE) examples.push_back(json::display(feature));
    }
    lines.push_back(fmt::format("- {}: {}（{}）", milestone.domain(), json::display(milestone.record(), "name"),
                                text::join(examples, ", ")));
  }
  return text::join(lines, "\n");
}

std::string describe_tech_stack(const Json& meta) {
  std::vector<std::string> parts;
  const auto add = [&](std::string_view label, const char* tier, const char* member) {
    const Json& value = json::at(meta, {"tech_stack", tier, member});
    if (json::is_set(value)) parts.push_back(fmt::format("{}: {}", label, json::display(value)));
  };
  add("前端", "frontend", "framework");
  add("后端", "backend", "framework");
  add("数据库", "database", "type");
  return parts.empty() ? "（未知）" : text::join(parts, " | ");
}

std::string describe_features(const Features& features) {
  std::vector<std::string> completed;
  std::string pending;
  for (const Feature& feature : features) {
    const std::string line = fmt::format("  - [#{}] {}", feature.id(), feature.description());
    if (feature.passes()) {
      completed.push_back(line + "\n");
    } else {
      pending += fmt::format("{} (priority: {})\n", line, json::display(feature.priority(1)));
    }
  }
  if (completed.size() > RECENT_FEATURES) completed.erase(completed.begin(), completed.end() - RECENT_FEATURES);

  std::vector<std::string> sections;
  if (!completed.empty()) sections.push_back("### 最近完成的 features\n" + text::join(completed, ""));
  if (!pending.empty()) sections.push_back("### 未完成的 features\n" + pending);
  return text::join(sections, "\n");
}

std::string fenced_content(const Path& file, std::string_view language) try {
  const std::string content = os::read_file(file);
  if (!text::is_valid_utf8(content)) throw std::runtime_error("not valid UTF-8");
  return fmt::format("```{}\n{}\n```", language, content);
} catch (const std::runtime_error& error) {
  return fmt::format("[无法读取文件内容: {}]", error.what());
}

std::string describe_upload(const UploadedFile& file) {
  const std::string extension = text::lower(to_utf8(file.path.extension()));
  if (text::is_one_of(extension, TEXT_EXTENSIONS)) return fenced_content(file.path, extension.substr(1));
  if (text::is_one_of(extension, IMAGE_EXTENSIONS)) return fmt::format("[图片文件，大小: {} bytes]", file.size);
  return fmt::format("[{}文件，大小: {} bytes]", extension == ".pdf" ? "PDF " : "二进制", file.size);
}

std::string describe_uploads(const std::vector<UploadedFile>& files) {
  if (files.empty()) return "无";
  std::string description = fmt::format("用户上传了 {} 个文件：\n\n", files.size());
  for (const UploadedFile& file : files) {
    description +=
        fmt::format("### 文件: {}\n{}\n\n", file.filename.empty() ? "unknown" : file.filename, describe_upload(file));
  }
  return description;
}

PlanPrompt append_prompt(std::string_view task, std::string_view request, const Path& project_dir,
                         const Features& existing, const NewRequirement& requirement) {
  const Json meta = core::load_project_meta(project_dir);
  const FeatureId next_id = next_feature_id(existing);
  const std::int64_t completed = count_passing(existing);
  return {fmt::format(fmt::runtime(task), fmt::arg("tech_stack", describe_tech_stack(meta)),
                      fmt::arg("milestones", describe_milestones(meta)), fmt::arg("next_id", next_id),
                      fmt::arg("fields", fmt::format(FEATURE_FIELDS, fmt::arg("next_id", next_id)))),
          fmt::format(MESSAGE, fmt::arg("project_dir", to_utf8(project_dir)), fmt::arg("total", existing.size()),
                      fmt::arg("completed", completed), fmt::arg("pending", std::ssize(existing) - completed),
                      fmt::arg("overview", describe_features(existing)), fmt::arg("requirement", requirement.text),
                      fmt::arg("files", describe_uploads(requirement.uploaded_files)), fmt::arg("request", request),
                      fmt::arg("next_id", next_id))};
}

}  // namespace

PlanPrompt build_tool_loop_append_prompt(const Path& project_dir, const Features& existing,
                                         const NewRequirement& requirement) {
  return append_prompt(TOOL_LOOP_TASK, "请调用 append_features 追加新的 feature", project_dir, existing, requirement);
}

PlanPrompt build_schema_append_prompt(const Path& project_dir, const Features& existing,
                                      const NewRequirement& requirement) {
  return append_prompt(SCHEMA_TASK, "请生成新的 feature 列表", project_dir, existing, requirement);
}

}  // namespace quorvin::pipeline

#include "pipeline/planning/generation/generation_prompts.h"

#include "base/text.h"
#include "core/locations.h"
#include "pipeline/planning/plan_log.h"

namespace quorvin::pipeline {
namespace {

constexpr int MIN_FILES_TO_READ = 5;

/// How much of the conversation a prompt quotes.
struct Excerpt {
  std::size_t entries;
  std::size_t length;
};
constexpr Excerpt FOR_ANALYSIS{20, 500};
constexpr Excerpt FOR_CONVERSION{5, 150};

constexpr std::string_view ANALYSIS_TASK = R"(## 当前任务

你是一名架构分析师。请遵循上述 skill 的规则，分析产品对话和附件。

- 本阶段不创建任何文件，请把全部分析以详细的文本输出，它将是下一阶段的依据
- 只能使用 Read 工具，禁止使用 Task、Bash、Write、Edit、TodoWrite
- skill 中提到的 `reference/` 文件不在项目里，不要读取，改用你自己的知识

请按以下结构输出：
1. 技术选型（含理由）
2. 里程碑规划（3-6 个，按功能域，含 smoke_tests）
3. 目录结构
4. 端口分配
5. 验证策略
6. 可复用组件建议)";

constexpr std::string_view ANALYSIS_REQUEST = "请根据以上信息完成架构分析，输出详细的架构建议文本。";

constexpr std::string_view READING_RULES = R"(## 阅读要求

请用 Read 工具阅读上述文档，总数至少 {min_total} 份。

必读文件（无论多少份，全部阅读）：
- PRD、需求文档
- 架构文档
- 开发计划、里程碑文档
- 所有 .html 原型（只读前 200 行，使用 Read 工具的 limit=200）

必读文件不足 {min_total} 份时，从其余文件中按时间从新到旧补足到 {min_total} 份；已经足够时不再补充。
路径相对于项目根目录。阅读之前，先说明你选了哪些文件以及理由。)";

constexpr std::string_view CONVERSION_MESSAGE = R"(## 架构师分析建议

{advice}

---

## 产品对话摘要（供参考）

{conversation}

请根据上述架构建议，依次调用工具生成结构化数据。严格遵循建议中的技术栈和里程碑规划。)";

constexpr std::string_view META_RULES = R"(- 不要填写 ports 字段，端口由系统分配
- smoke_tests 中不要写完整 URL 或端口：
  - type=api：只写 endpoint，如 "GET /api/health"，系统会补上后端端口
  - type=frontend：只写 path，如 "/"，系统会补上前端端口
- 每个里程碑的 smoke_tests：
  - 里程碑 1（基础设施）至少 2 个：后端健康检查 GET /api/health、前端首页可访问；不涉及登录和业务 API
  - 业务里程碑至少 3 个：核心 API、页面可访问、关键操作
  - 最终里程碑至少 1 个端到端流程
  - 每个 smoke test 都必须有 type（api 或 frontend）、name、description、expected_status
- 不运行任何服务的项目（命令行程序、库等）：runtime_services 写 {}，每个里程碑的 smoke_tests 写 []，
  以上 smoke test 的数量要求不适用；里程碑 1 只包含脚手架、依赖安装和一个能运行的空程序)";

constexpr std::string_view PLAN_SIZES = "简单项目 15-25 个，中等项目 25-45 个，复杂项目 45-65 个";

constexpr std::string_view META_SUMMARY_TASK =
    R"(你是一名软件架构师，已经完成了架构分析。请根据下面的架构建议生成一个 JSON 对象，它有 project_meta 和 summary 两个顶层字段。
上游的产品文档和开发计划仅供参考，结构化数据以本提示的规则为准。

## project_meta

- architecture：frontend-backend-separated、monorepo、backend-only、frontend-only 之一
- runtime_services：项目依赖的运行时服务
- tech_stack：前端、后端、数据库的技术栈
- structure：目录结构
- verification：验证命令
- milestones：3-6 个里程碑，每个包含 id、name、domain、description、feature_count、required_features、smoke_tests
- ports：端口建议值（见下方要点）
- reusable_components：可复用组件

## summary

- target_users：目标用户
- core_features：核心功能
- tech_requirements：技术要求，按 frontend、backend、database 分类
- generated_requirement：完整的需求描述

## 要点

- runtime_services 必须列出全部运行时服务；Redis、消息队列、对象存储等中间件都必须在这里声明
- 各里程碑 feature_count 的总和：{sizes}
{meta_rules})";

constexpr std::string_view FEATURES_TASK = R"(你是一名软件架构师。请为里程碑域 "{domain}"（{name}）生成开发任务。

## 要求

- 生成约 {count} 个 feature（可按需要增减），id 从 {first_id} 开始递增
- category 是 "frontend"、"backend"、"fullstack"、"test"、"e2e" 之一
- milestone_domain 必须恰好是 "{domain}"
- depends_on 是整数 id 的列表，可以指向本批次的 feature
- 在功能 feature 之后安排冒烟测试（category 为 test，skill_type 为 test-engineer）
- 为关键用户流程安排 E2E 测试（category 为 e2e，skill_type 为 playwright-skill）
- 测试任务（test + e2e）占 15%-30%：不低于功能任务的 15%，不高于 30%
- 每个域至少有 1 个 test feature 和 1 个 e2e feature
- 没有网页界面的项目（命令行程序、库）：E2E 测试从命令行运行整个程序，skill_type 为 null

## 该域的核心功能要求

{required})";

constexpr std::string_view FEATURES_MESSAGE = R"(## 架构师分析建议

{advice}

---

请为里程碑域 "{domain}"（{name}）生成开发任务，id 从 {first_id} 开始。)";

constexpr std::string_view TOOL_LOOP_TASK = R"(你是一名软件架构师，已经完成了架构分析，你的架构建议在用户消息中。
上游的产品文档和开发计划仅供参考，所有结构化数据以本提示的规则为准。

## 严格按以下顺序调用工具

1. write_project_meta：把架构决策写成结构化数据
2. write_summary：写入产品摘要
3. append_features：按里程碑域分批追加，每批 5-10 个，直到写完全部 feature

## write_project_meta 要点

{meta_rules}

## append_features 要点

- milestone_domain 必须恰好是已定义的某个 domain
- 每个域的功能 feature 之后安排冒烟测试（category 为 test，skill_type 为 test-engineer）
- Web 项目的关键用户流程安排 E2E 测试（category 为 e2e，skill_type 为 playwright-skill）
- 每个域至少有 1 个 test feature 和 1 个 e2e feature；没有网页界面的项目，E2E 测试从命令行运行整个程序，skill_type 为 null
- depends_on 是整数 id 的列表
- 功能 feature 的数量：{sizes}；测试任务（test + e2e）占 15%-30%)";

constexpr std::string_view KEEP_TO_CONTENT = "你必须严格遵守以上要求来限定生成的功能范围和内容。";

std::string hint_section(std::string_view hint, std::string_view demand) {
  return hint.empty() ? "" : fmt::format("\n\n## 用户特别要求\n\n{}\n\n{}", hint, demand);
}

std::string quote(const Json& conversations, Excerpt excerpt) {
  std::vector<std::string> entries;
  for (auto i = conversations.size() - std::min(conversations.size(), excerpt.entries); i < conversations.size(); ++i) {
    entries.push_back(fmt::format("[{}]: {}", json::display(conversations[i], "role"),
                                  text::first(json::display(conversations[i], "content"), excerpt.length)));
  }
  return text::join(entries, "\n\n");
}

std::string reading_list(const Path& project_dir, const std::vector<ReferenceFile>& files) {
  std::string list = fmt::format("## 可用参考文档（共 {} 份）\n\n", files.size());
  std::vector<std::string> names;
  for (const ReferenceFile& file : files) {
    names.push_back(file.name);
    list += fmt::format("### {}. [{}] {}  \n路径: `{}`  \n时间: {}  \n摘要预览:\n```\n{}\n```\n\n", names.size(),
                        file.generated ? "生成" : "上传", file.name, file.path, file.time,
                        read_file_summary(project_dir / file.path));
  }
  planning_logger.info("生成需求参考文件清单（共 {} 份）: {}", names.size(), listed(names));
  return list + fmt::format(READING_RULES, fmt::arg("min_total", MIN_FILES_TO_READ));
}

std::string conversion_message(const ProductData& data, std::string_view advice) {
  return fmt::format(CONVERSION_MESSAGE,
                     fmt::arg("advice", advice.empty() ? "（未获取到架构建议，请根据产品对话自行判断）" : advice),
                     fmt::arg("conversation", quote(data.conversations, FOR_CONVERSION)));
}

PlanPrompt conversion_prompt(std::string_view task, const ProductData& data, std::string_view advice,
                             std::string_view hint) {
  return {fmt::format(fmt::runtime(task), fmt::arg("meta_rules", META_RULES), fmt::arg("sizes", PLAN_SIZES)) +
              hint_section(hint, KEEP_TO_CONTENT),
          conversion_message(data, advice)};
}

}  // namespace

PlanPrompt build_analysis_prompt(const Path& project_dir, const ProductData& data, std::string_view hint) {
  const auto skill = files::try_read_text(core::application_root() / ".claude/skills/dev/architect/SKILL.md");
  const auto files = data.newest_files_first();
  const std::string material =
      files.empty() ? "## 产品对话\n\n" + quote(data.conversations, FOR_ANALYSIS) : reading_list(project_dir, files);
  return {
      fmt::format("{}\n\n---\n\n{}", skill.value_or(""), ANALYSIS_TASK),
      fmt::format("{}\n\n{}{}", material, ANALYSIS_REQUEST, hint_section(hint, "请严格按照以上要求限定生成范围。"))};
}

PlanPrompt build_meta_summary_prompt(const ProductData& data, std::string_view advice, std::string_view hint) {
  return conversion_prompt(META_SUMMARY_TASK, data, advice, hint);
}

PlanPrompt build_features_prompt(const FeatureBatch& batch, std::string_view advice, std::string_view hint) {
  std::vector<std::string> lines;
  for (const Json& item : json::as_array(batch.required_features)) lines.push_back("- " + json::display(item));
  const std::string required = lines.empty() ? "（无特别要求，请根据域名自行规划）" : text::join(lines, "\n");

  const auto fill = [&](std::string_view form) {
    return fmt::format(fmt::runtime(form), fmt::arg("domain", batch.domain), fmt::arg("name", batch.domain_name),
                       fmt::arg("count", batch.feature_count), fmt::arg("first_id", batch.first_id),
                       fmt::arg("required", required),
                       fmt::arg("advice", advice.empty() ? "（未获取到架构建议，请根据域名自行规划）" : advice));
  };
  return {fill(FEATURES_TASK) + hint_section(hint, "你必须严格遵守以上要求来限定生成范围。"), fill(FEATURES_MESSAGE)};
}

PlanPrompt build_tool_loop_prompt(const ProductData& data, std::string_view advice, std::string_view hint) {
  return conversion_prompt(TOOL_LOOP_TASK, data, advice, hint);
}

}  // namespace quorvin::pipeline

#include "quality/acceptance/project_context.h"

#include "base/json_choice.h"
#include "base/json_slice.h"
#include "base/store.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/projects/project_meta.h"
#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/stores/features/feature_list.h"
#include "quality/code_analysis.h"
#include "workspace/product/history.h"
#include "workspace/product/product_dir.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.agents.uat_agent");

constexpr std::int64_t QUOTED_MESSAGES = 5;
constexpr std::size_t MAX_QUOTE_LENGTH = 200;

struct Framework {
  const char* package;
  const char* name;
};

constexpr Framework NODE_FRAMEWORKS[] = {
    {"react", "React"}, {"vue", "Vue"}, {"next", "Next.js"}, {"express", "Express"}};
constexpr Framework PYTHON_FRAMEWORKS[] = {{"fastapi", "FastAPI"}, {"django", "Django"}, {"flask", "Flask"}};

/// Empty for a missing file; throws for a damaged one.
Json load_object(const Path& file) {
  return JsonStore(file, Json::object(), JsonStore::IfDamaged::fail).load();
}

Json node_dependencies(const Path& project_dir) {
  try {
    const Json package = load_object(project_dir / "package.json");
    Json dependencies = json::object(package, "dependencies");
    dependencies.update(json::object(package, "devDependencies"));
    return dependencies;
  } catch (const std::runtime_error& error) {
    logger.debug("读取 package.json 失败: {}", error.what());
    return Json::object();
  }
}

std::string feature_line(const pipeline::Feature& feature) {
  return fmt::format("  - [{}] {}", json::display(feature.record(), "status", "pending"),
                     json::first_set(feature.record(), {"name", "description"}, "未命名功能"));
}

std::string describe(const pipeline::Milestone& milestone, const pipeline::Features& features) {
  const Json& record = milestone.record();
  const std::string domain = json::display(record, "domain", json::display(record, "id"));
  std::string heading = fmt::format("## 里程碑: {}\n", domain);
  if (json::is_set(milestone.description())) heading += fmt::format("描述: {}\n", json::display(record, "description"));

  std::string lines;
  for (const pipeline::Feature& feature : features) {
    if (!domain.empty() && feature.milestone_domain() == domain) lines += feature_line(feature) + "\n";
  }
  return heading + (lines.empty() ? "  （暂无功能）\n" : lines);
}

}  // namespace

std::string load_requirements(const Path& project_dir) try {
  const Path single_file = workspace::product_dir(project_dir) / "conversations.json";
  load_object(single_file);  // The history would pass over a damaged one in silence.
  const Json messages = workspace::whole_history(project_dir);
  if (messages.empty()) return files::exists(single_file) ? "（产品需求为空）" : "（未找到产品需求文档）";

  std::vector<std::string> quotes;
  for (const Json& message : json::slice(messages, -QUOTED_MESSAGES, std::ssize(messages))) {
    quotes.push_back((json::display(message, "role", "user") == "user" ? "需求: " : "说明: ") +
                     text::first(json::display(message, "content"), MAX_QUOTE_LENGTH));
  }
  return text::join(quotes, "\n\n");
} catch (const std::runtime_error& error) {
  logger.warning("读取产品需求文件失败: {}", error.what());
  return fmt::format("（读取需求失败: {}）", error.what());
}

std::string analyze_project_structure(const Path& project_dir) {
  try {
    return list_project_folders(project_dir);
  } catch (const std::system_error& error) {
    logger.warning("分析项目结构失败: {}", error.what());
    return fmt::format("（分析项目结构失败: {}）", error.what());
  }
}

std::string get_tech_stack(const Path& project_dir) {
  std::vector<std::string> names;
  const Json dependencies = node_dependencies(project_dir);
  for (const auto& [package, name] : NODE_FRAMEWORKS) {
    if (dependencies.contains(package)) names.emplace_back(name);
  }
  const std::string requirements = text::lower(files::try_read_text(project_dir / "requirements.txt").value_or(""));
  for (const auto& [package, name] : PYTHON_FRAMEWORKS) {
    if (text::contains(requirements, package)) names.emplace_back(name);
  }
  return names.empty() ? "通用 Web 应用" : text::join(names, ", ");
}

std::optional<std::string> build_milestone_context(const Path& project_dir, std::string_view domain) {
  const pipeline::Features features = pipeline::FeatureList::features_of(project_dir).load();
  std::vector<std::string> sections;
  for (const pipeline::Milestone& milestone : pipeline::milestones_in(core::load_project_meta(project_dir))) {
    if (domain.empty() || milestone.domain() == domain) sections.push_back(describe(milestone, features));
  }
  if (sections.empty()) return std::nullopt;
  return "# 里程碑与功能清单\n\n" + text::join(sections, "\n");
}

}  // namespace quorvin::quality

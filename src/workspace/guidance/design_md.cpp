#include "workspace/guidance/design_md.h"

#include <algorithm>

#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/model_api/messages.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.design_matcher");

constexpr const char* MODEL = "claude-haiku-4-5-20251001";
constexpr int MAX_ANSWER_TOKENS = 50;
constexpr std::size_t EXAMPLE_NAMES = 2;
constexpr std::string_view DEFAULT_DESIGN = "default";

constexpr const char* PROMPT = R"(你是一个设计风格分类器。根据产品描述，从以下设计风格中选择最匹配的一个。

可选设计风格：
{choices}
产品描述：{description}

只回复设计风格的名称（如 {examples}），不要回复其他内容。)";

std::string prompt_for(std::string_view description, const Json& index) {
  std::string choices;
  for (const auto& [name, style] : json::object(index, "file_descriptions").items()) {
    choices += fmt::format("- {}: {}\n", name, json::display(style));
  }
  std::vector<std::string> examples = json::texts(json::at(index, "files"));
  examples.resize(std::min(examples.size(), EXAMPLE_NAMES));
  return fmt::format(PROMPT, fmt::arg("choices", choices), fmt::arg("description", description),
                     fmt::arg("examples", text::join(examples, "、")));
}

std::string match_keywords(std::string_view description, const Json& index) {
  if (index.empty()) return "";
  const std::string lowered = text::lower(description);
  std::string best = json::text(index, "default_design", DEFAULT_DESIGN);
  std::ptrdiff_t most_hits = 0;
  for (const Json& category : json::array(index, "categories")) {
    if (!category.contains("keywords")) throw std::runtime_error("a category of INDEX.json has no keywords");
    const auto hits = std::ranges::count_if(json::texts(json::at(category, "keywords")),
                                            [&](const std::string& word) { return text::contains(lowered, word); });
    if (hits <= most_hits) continue;
    most_hits = hits;
    best = json::text(category, "design");
  }
  return best;
}

bool copy_reference(const Path& reference, const Path& target) {
  if (!files::exists(reference)) {
    logger.warning("设计规范文件不存在: {}", reference);
    return false;
  }
  try {
    if (!os::create_new_file(target, os::read_file(reference))) return false;
    fs::last_write_time(target, fs::last_write_time(reference));
  } catch (const std::system_error& error) {
    logger.error("复制设计规范失败: {}", error.what());
    return false;
  }
  logger.info("已复制设计规范 {} → {}", reference.filename(), target);
  return true;
}

}  // namespace

Path design_md_path(const Path& project_dir) {
  return project_dir / "DESIGN.md";
}

bool DesignMatcher::copy_design_to_project(const Path& project_dir, std::string_view description,
                                           const std::stop_token& stop) const {
  if (description.empty()) return false;
  const Path target = design_md_path(project_dir);
  if (files::exists(target)) {
    logger.debug("DESIGN.md 已存在，跳过: {}", target);
    return false;
  }

  const Path references = core::resolve_resource_dir(Path("resources") / "design-references");
  const Json index = JsonStore(references / "INDEX.json", Json::object(), JsonStore::IfDamaged::fail).load();
  std::string name = ask_model(project_dir, description, index, stop);
  if (stop.stop_requested()) return false;  // The choice is for good, so it isn't left to the keywords for that.
  if (name.empty()) name = match_keywords(description, index);
  return !name.empty() && copy_reference(references / to_path(name + ".md"), target);
}

std::string DesignMatcher::ask_model(const Path& project_dir, std::string_view description, const Json& index,
                                     const std::stop_token& stop) const {
  const std::vector<std::string> names = json::texts(json::at(index, "files"));
  if (names.empty() || json::object(index, "file_descriptions").empty()) return "";
  try {
    const auto endpoint = core::ModelEndpoint::of_project(config_, project_dir);
    if (!endpoint) return "";
    const core::ModelRequest request{.model = MODEL,
                                     .max_tokens = MAX_ANSWER_TOKENS,
                                     .messages = Json::array({core::user_message(prompt_for(description, index))})};
    const core::ModelReply reply = core::create_message(*endpoint, request, {.stop = stop});
    if (const auto id = registry_.find_id(project_dir))
      usage_.record_sdk_usage(*id, reply.body(), "", "design_matcher");

    std::string answer = text::lower(text::trim(reply.text().value_or("")));
    if (text::is_one_of(answer, names)) {
      logger.info("AI 匹配设计风格: {}", answer);
      return answer;
    }
    logger.warning("AI 返回无效设计风格: {}", answer);
  } catch (const std::exception& error) {
    logger.warning("AI 设计匹配失败，将降级到关键词匹配: {}", error.what());
  }
  return "";
}

}  // namespace quorvin::workspace

#include "pipeline/stores/json_extraction.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.test_utils");

constexpr std::string_view FENCE = "```";
constexpr std::string_view JSON_FENCE = "```json";

/// From the brace at `open` through the one that closes it; empty when none does. Braces in strings count too.
std::string_view braced_at(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    if (text[at] == '{') ++depth;
    if (text[at] == '}' && --depth == 0) return text.substr(open, at + 1 - open);
  }
  return {};
}

std::optional<Json> parse_if_it_has(std::string_view text, std::string_view field) {
  auto object = json::try_parse(text);
  if (object && !object->contains(field)) object.reset();
  return object;
}

std::optional<Json> fenced_object_with(std::string_view answer, std::string_view field) {
  for (std::size_t open = answer.find(JSON_FENCE); open != answer.npos;) {
    const std::size_t begin = open + JSON_FENCE.size();
    const std::size_t end = answer.find(FENCE, begin);
    if (end == answer.npos) break;
    if (auto object = parse_if_it_has(text::trim(answer.substr(begin, end - begin)), field)) return object;
    open = answer.find(JSON_FENCE, end + FENCE.size());
  }
  return std::nullopt;
}

std::optional<Json> bare_object_with(std::string_view answer, std::string_view field) {
  const std::size_t name = answer.find(fmt::format("\"{}\"", field));
  if (name == answer.npos) return std::nullopt;
  return parse_if_it_has(braced_at(answer, answer.rfind('{', name)), field);
}

Json whole_items_of(std::string_view answer, std::string_view field) {
  Json items = Json::array();
  const auto array = Regex(fmt::format(R"("{}"\s*:\s*\[)", Regex::escape(field))).search(answer);
  if (!array) return items;
  for (std::size_t open = answer.find('{', array->end); open != answer.npos;) {
    const std::string_view item = braced_at(answer, open);
    if (item.empty()) break;
    if (auto parsed = json::try_parse(item)) items.push_back(std::move(*parsed));
    open = answer.find('{', open + item.size());
  }
  return items;
}

}  // namespace

Json extract_json_field(std::string_view answer, std::string_view field) {
  if (const auto object = fenced_object_with(answer, field)) return json::at(*object, field);
  if (const auto object = bare_object_with(answer, field)) return json::at(*object, field);

  logger.debug("尝试修复被截断的 JSON...");
  if (Json items = whole_items_of(answer, field); !items.empty()) {
    logger.debug("从截断的 JSON 中修复出 {} 个对象", items.size());
    return items;
  }
  logger.warning("无法从文本中提取 '{}' 字段", field);
  return nullptr;
}

}  // namespace quorvin::pipeline

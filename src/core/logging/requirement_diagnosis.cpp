#include "core/logging/requirement_diagnosis.h"

#include <deque>
#include <ranges>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace quorvin::core {
namespace {

constexpr std::size_t RULE_WIDTH = 100;

constexpr std::string_view NO_NEW_FEATURES = R"(❌ AI 没有创建新 features

可能原因:
  1. AI 认为需求已经被现有 features 覆盖
  2. AI 没有正确理解需要创建新 features
  3. AI 写入了错误的 feature ID（小于期望的起始 ID）
  4. AI 在分析过程中遇到了错误

建议:
  - 检查 AI 的文本输出，看是否有解释
  - 检查 feature-list.json 的实际内容
  - 尝试更明确地描述需求
)";

/// The data of the journal's latest analysis and of the entries after it. What was not found is null.
struct Attempt {
  Json analysis;
  Json extraction;
  std::deque<Json> texts;
  std::deque<Json> tool_calls;
};

Attempt latest_attempt(const Path& agent_log) {
  const auto lines = text::lines(files::try_read_text(agent_log).value_or(""));
  Attempt attempt;
  for (const std::string& line : std::views::reverse(lines)) {
    const Json entry = json::try_parse(line).value_or(Json());
    const std::string type = json::text(entry, "type");
    const Json& data = json::object(entry, "data");
    if (type == "agent_text") attempt.texts.push_front(data);
    if (type == "tool_call") attempt.tool_calls.push_front(data);
    if (type == "features_extracted" && attempt.extraction.is_null()) attempt.extraction = data;
    if (type == "analysis_complete") {
      attempt.analysis = data;
      break;
    }
  }
  return attempt;
}

std::string rule(char character) {
  return std::string(RULE_WIDTH, character) + "\n";
}

std::string received_message(const Json& analysis) {
  return json::is_set(analysis, "user_message") ? json::display(analysis, "user_message") + "\n" : "";
}

std::string spoken_texts(const std::deque<Json>& texts) {
  if (texts.empty()) return "(无文本输出)\n";
  std::string section;
  for (const Json& data : texts) {
    if (const std::string spoken = json::text(data, "text"); !text::is_blank(spoken)) section += spoken + "\n\n";
  }
  return section;
}

std::string called_tools(const std::deque<Json>& tool_calls) {
  if (tool_calls.empty()) return "(无工具调用)\n";
  std::string section;
  for (const Json& call : tool_calls) {
    section += fmt::format("  - {}: {}\n", json::display(call, "name"),
                           json::spaced(json::value_or(call, "input", Json::object())));
  }
  return section;
}

std::string extracted_features(const Json& extraction) {
  if (extraction.is_null()) return "(未找到 features_extracted 事件)\n";
  std::string section = fmt::format(
      "  总 features: {}\n  新增 features: {}\n  期望起始 ID: {}\n", json::display(extraction, "total_features", "0"),
      json::display(extraction, "new_features_count", "0"), json::display(extraction, "expected_start_id", "0"));
  if (json::is_set(extraction, "diagnosis"))
    section += "\n  诊断信息:\n" + json::display(extraction, "diagnosis") + "\n";
  return section;
}

std::string verdict(const Json& extraction) {
  if (extraction.is_null()) return "";
  const std::int64_t count = json::integer(extraction, "new_features_count");
  return count > 0 ? fmt::format("OK AI 成功创建了 {} 个新 features\n", count) : std::string(NO_NEW_FEATURES);
}

}  // namespace

std::string analyze_add_requirement_failure(const Path& agent_log) {
  const Attempt attempt = latest_attempt(agent_log);
  std::string report = rule('=') + "添加需求失败诊断\n" + rule('=') + "\n";
  if (attempt.analysis.is_null()) return report + "❌ 未找到 analysis_complete 事件，可能日志不完整\n";

  report += "1. AI 收到的消息:\n" + rule('-') + received_message(attempt.analysis) + "\n";
  report += "2. AI 的思考和输出:\n" + rule('-') + spoken_texts(attempt.texts) + "\n";
  report += "3. AI 调用的工具:\n" + rule('-') + called_tools(attempt.tool_calls) + "\n";
  report += "4. Features 提取结果:\n" + rule('-') + extracted_features(attempt.extraction) + "\n";
  report += "5. 诊断总结:\n" + rule('-') + verdict(attempt.extraction);
  return report + rule('=');
}

}  // namespace quorvin::core

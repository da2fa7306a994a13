#include "pipeline/agents/bash_log.h"

#include "base/text.h"

namespace quorvin::pipeline {
namespace {

std::string plain_text(const Json& value) {
  return value.is_null() ? "" : json::display(value);
}

std::string command_of(const Json& input) {
  for (const char* member : {"command", "cmd", "script", "text"}) {
    if (json::is_set(input, member)) return json::display(input, member);
  }
  return plain_text(input);
}

std::string result_text(const Json& payload) {
  std::vector<std::string> pieces;
  if (payload.is_array()) {
    for (const Json& element : payload) {
      pieces.push_back(json::at(element, "type") == "text" ? json::display(element, "text") : result_text(element));
    }
    std::erase(pieces, "");
    return text::join(pieces, "\n");
  }

  for (const char* member : {"result", "content"}) {
    if (payload.contains(member)) return result_text(json::at(payload, member));
  }
  for (const char* member : {"stdout", "stderr", "text", "message"}) {
    if (json::is_set(payload, member)) pieces.push_back(json::display(payload, member));
  }
  return pieces.empty() ? plain_text(payload) : text::join(pieces, "\n");
}

}  // namespace

void BashLog::observe(const Json& event) {
  const std::string type = json::text(event, "type");
  const Json& data = json::at(event, "data");

  if (type == "tool_call") {
    waiting_.emplace_back();
    if (text::lower(json::text(data, "name")) != "bash") return;
    waiting_.back() = records_.size();
    records_.push_back({.command = command_of(json::at(data, "input"))});
  } else if (type == "tool_result" && !waiting_.empty()) {
    if (const auto record = waiting_.front()) records_[*record].result = result_text(data);
    waiting_.pop_front();
  }
}

}  // namespace quorvin::pipeline

#include "quality/code_analysis.h"

#include "base/files.h"
#include "base/text.h"

namespace quorvin::quality {
namespace {

constexpr std::size_t MAX_LISTED_FOLDERS = 100;
constexpr std::size_t MAX_UNPARSED_CAUSE_LENGTH = 500;
constexpr int ANALYSIS_TURNS = 10;

void list_beneath(const Path& folder, const std::string& shown_as, std::vector<std::string>& lines) {
  for (const Path& child : files::list_folders(folder)) {
    if (lines.size() == MAX_LISTED_FOLDERS) return;
    const std::string name = text::repair_utf8(to_utf8(child.filename()));
    if (name.starts_with('.') || fs::is_symlink(child)) continue;
    const std::string line = fmt::format("{}/{}", shown_as, name);
    lines.push_back(line);
    if (!text::is_one_of(name, {"node_modules", "__pycache__"})) list_beneath(child, line, lines);
  }
}

}  // namespace

std::string list_project_folders(const Path& project_dir) {
  const fs::directory_iterator must_be_readable(project_dir);
  std::vector<std::string> lines = {"."};
  list_beneath(project_dir, ".", lines);
  return text::join(lines, "\n");
}

agent::Prompt read_only_prompt(std::string message) {
  return {.message = std::move(message), .max_turns = ANALYSIS_TURNS, .tools = {"Read", "Grep", "Glob"}};
}

std::string_view outermost_braces(std::string_view answer) {
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  return close == answer.npos || close < open ? std::string_view() : answer.substr(open, close + 1 - open);
}

Json unparsed_analysis(std::string_view answer) {
  return {{"root_cause", answer.empty() ? "分析结果解析失败" : text::first(answer, MAX_UNPARSED_CAUSE_LENGTH)},
          {"affected_files", Json::array()}};
}

}  // namespace quorvin::quality

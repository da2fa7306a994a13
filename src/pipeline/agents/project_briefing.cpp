#include "pipeline/agents/project_briefing.h"

#include <set>

#include "base/files.h"
#include "base/text.h"
#include "core/projects/project_config.h"
#include "core/projects/project_meta.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t MAX_ENTRIES_PER_FOLDER = 10;
constexpr std::size_t MAX_LINES = 100;

template <class T>
std::vector<T> first_of(std::vector<T> items, std::size_t count) {
  if (items.size() > count) items.resize(count);
  return items;
}

bool is_worth_listing(std::string_view name) {
  if (name.starts_with('.')) return name == ".delvare";
  return !text::is_one_of(name, {"node_modules", "dist", "__pycache__", "htmlcov"});
}

std::string line_for(const Path& entry) {
  return files::is_folder(entry) ? fmt::format("📁 {}/", entry.filename()) : fmt::format("📄 {}", entry.filename());
}

/// The description gives a command as a text, or as its program and arguments.
std::string command_line(const Json& command) {
  if (!command.is_array()) return json::as_text(command).value_or("");
  std::vector<std::string> words;
  for (const Json& word : command) words.push_back(json::display(word));
  return text::join(words, " ");
}

std::string described_command(const Json& verification, std::string_view key) {
  std::set<std::string> commands = {command_line(json::at(verification, key))};
  for (const char* side : {"frontend", "backend"}) {
    const Json& module = json::at(verification, side);
    const std::string command = command_line(json::at(module, key));
    const std::string workdir = json::text(module, "workdir");
    commands.insert(command.empty() || workdir.empty() ? command : fmt::format("cd {} && {}", workdir, command));
  }
  commands.erase("");
  return text::join(commands, " && ");
}

}  // namespace

std::string get_project_structure(const Path& project_dir) {
  std::error_code error;
  if (const fs::directory_iterator probe(project_dir, error); error) {
    return fmt::format("（无法获取项目结构: {}）", error.message());
  }

  std::vector<std::string> lines;
  for (const Path& entry : files::list(project_dir)) {
    if (!is_worth_listing(to_utf8(entry.filename()))) continue;
    lines.push_back(line_for(entry));
    for (const Path& child : first_of(files::list(entry), MAX_ENTRIES_PER_FOLDER)) {
      if (!to_utf8(child.filename()).starts_with('.')) lines.push_back("  " + line_for(child));
    }
  }
  return text::repair_utf8("项目结构:\n" + text::join(first_of(std::move(lines), MAX_LINES), "\n"));
}

ValidationCommands get_validation_commands(const Path& project_dir) {
  const Json settings = core::ProjectConfig(project_dir).get_validation_config();
  const Json meta = core::load_project_meta(project_dir);
  const auto set_or_described = [&](std::string_view key) {
    const std::string command = json::text(settings, key);
    return command.empty() ? described_command(json::at(meta, "verification"), key) : command;
  };
  return {.build = set_or_described("build_command"),
          .lint = set_or_described("lint_command"),
          .test = json::text(settings, "test_command")};
}

}  // namespace quorvin::pipeline

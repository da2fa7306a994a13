#pragma once

#include <optional>
#include <string>

#include "agent/runner/conversation.h"

// What it takes to have a model look for the cause of a reported problem, be that a bug or a failed acceptance step.
namespace quorvin::quality {

/// The project's first folders, one on each line: ".", "./src", "./src/api". Hidden ones are left out, and so is what
/// is inside dependencies and caches. Throws std::system_error when the project's own folder can't be read.
std::string list_project_folders(const Path& project_dir);

/// A run that may look at the code, but not change it.
agent::Prompt read_only_prompt(std::string message);

/// From the first "{" to the last "}"; empty without such a pair.
std::string_view outermost_braces(std::string_view answer);

/// Stands in for the analysis when the answer holds none: {root_cause, affected_files}.
Json unparsed_analysis(std::string_view answer);
/// Its suggestion.
inline constexpr const char* SEE_THE_LOG = "请查看原始分析日志";

}  // namespace quorvin::quality

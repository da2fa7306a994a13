#include "os/environment.h"

#include <algorithm>
#include <ranges>

namespace quorvin::os {
namespace {

std::vector<std::string> list_variable(const Environment& environment, std::string_view name, std::string_view unset) {
  const auto found = environment.find(name);
  const std::string_view list = found == environment.end() ? unset : found->second;
  std::vector<std::string> entries;
  for (const auto entry : std::views::split(list, PATH_LIST_SEPARATOR)) {
    if (!entry.empty()) entries.emplace_back(entry.begin(), entry.end());
  }
  return entries;
}

std::optional<Path> as_program(const Path& file, const Environment& environment) {
  if constexpr (PLATFORM == Platform::windows) {
    // npm puts a shell script without an extension beside each .cmd, and Windows can't run that one.
    for (const auto& extension : list_variable(environment, "PATHEXT", ".COM;.EXE;.BAT;.CMD")) {
      if (const Path extended = Path(file) += to_path(extension); is_executable_file(extended)) return extended;
    }
    if (!file.has_extension()) return std::nullopt;
  }
  return is_executable_file(file) ? std::optional(file) : std::nullopt;
}

}  // namespace

bool VariableOrder::operator()(std::string_view a, std::string_view b) const {
  if constexpr (PLATFORM != Platform::windows) return a < b;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  return std::ranges::lexicographical_compare(a, b, {}, upper, upper);
}

std::vector<Path> search_path(const Environment& environment) {
  std::vector<Path> folders;
  for (const auto& entry : list_variable(environment, "PATH", "")) folders.push_back(to_path(entry));
  return folders;
}

std::optional<Path> find_program(std::string_view name, const Environment& environment) {
  const Path file = to_path(name);
  if (file.has_parent_path()) return as_program(file, environment);
  for (const Path& folder : search_path(environment)) {
    if (auto program = as_program(folder / file, environment)) return program;
  }
  return std::nullopt;
}

}  // namespace quorvin::os

#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::workspace {

/// How one side of a project is run and checked. What is empty is not known.
struct SideCommands {
  /// From "frontend" or "backend" of a project description's "verification".
  static SideCommands from(const Json& verification);

  std::string workdir;
  std::string dev;
  std::string build;
  std::string test;
  std::string lint;
};

/// Those of the names that are not empty, as in "React + Vite".
std::string combined(std::vector<std::string> names);

/// A CLAUDE.md in the making, with the sections that it has whichever way the facts were found.
class GuideText {
 public:
  void line(std::string_view text = "") { lines_.emplace_back(text); }
  /// The text and a blank line; also for a heading.
  void paragraph(std::string_view text);
  void bullet(std::string_view text);
  /// "- label: value", unless the value is empty.
  void fact(std::string_view label, std::string_view value);

  void layout(std::string_view frontend_root, std::string_view backend_root);
  /// Nothing when both sides are none.
  void commands(const std::optional<SideCommands>& frontend, const std::optional<SideCommands>& backend);
  /// The rules that end the section on development.
  void check_rules(const std::optional<SideCommands>& frontend);
  void behaviour_rules();

  std::string text() const;

 private:
  void side(std::string_view heading, const SideCommands& commands, std::string_view install);

  std::vector<std::string> lines_;
};

}  // namespace quorvin::workspace

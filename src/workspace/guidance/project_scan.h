#pragma once

#include <optional>
#include <string>

#include "workspace/guidance/guide_text.h"

namespace quorvin::workspace {

/// What the files of an imported project tell about it. What is empty was not recognised.
struct ProjectScan {
  static ProjectScan of(const Path& project_dir);

  std::string description;
  std::string frontend_stack;  ///< As in "React + Vite + TypeScript".
  std::string backend_stack;
  std::string database;
  std::string frontend_root;
  std::string backend_root;
  std::optional<SideCommands> frontend_commands;
  std::optional<SideCommands> backend_commands;
};

}  // namespace quorvin::workspace

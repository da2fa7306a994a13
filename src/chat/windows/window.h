#pragma once

#include <compare>

#include "chat/windows/window_store.h"
#include "core/projects/registry.h"

namespace quorvin::chat {

/// One chat module of one project.
struct Chat {
  Chat(const core::Project& project, std::string module)
      : project_id(project.id), project_dir(project.path), module(std::move(module)) {}

  auto operator<=>(const Chat&) const = default;

  WindowStore store() const { return {project_dir, module}; }

  std::string project_id;
  Path project_dir;
  std::string module;
};

struct Window {
  auto operator<=>(const Window&) const = default;

  Chat chat;
  std::string id;
};

}  // namespace quorvin::chat

#pragma once

#include <string>

#include "base/files.h"
#include "core/locations.h"

// The agents' system prompts. They are shipped beside the server, serve every project, and may be overwritten at any
// time, so each use reads them afresh.
namespace quorvin::pipeline {

inline constexpr std::string_view CODER_PROMPT = "coder";
inline constexpr std::string_view INITIALIZER_PROMPT = "initializer";

inline Path prompt_template_path(std::string_view type) {
  return core::application_root() / "backend" / "agents" / "prompts" / fmt::format("{}.md", type);
}

/// Throws std::system_error.
inline std::string read_prompt_template(std::string_view type) {
  return files::read_text(prompt_template_path(type));
}

}  // namespace quorvin::pipeline

#pragma once

#include "pipeline/agents/agent_context.h"

namespace quorvin::pipeline {

/// Whether a project is built from nothing, or has its code already.
enum class ProjectMode { create, import };

struct InitializerResult {
  std::int64_t tokens_used = 0;
  std::string summary;
  /// Its CLI was ended by a pause or a stop before it had done.
  bool cut_short = false;
};

/// Prepares a project that has no feature list yet: its repository and skills, then one run of the CLI that writes the
/// skeleton and the list, then its MCP settings and CLAUDE.md. It fails only by throwing, and doesn't judge the list.
InitializerResult run_initializer(const AgentContext& context, const std::string& user_prompt, ProjectMode mode);

}  // namespace quorvin::pipeline

#pragma once

#include <stop_token>

#include "agent/runner/runtime.h"
#include "core/projects/registry.h"
#include "core/usage/usage_db.h"

namespace quorvin::workspace {

/// Has the coding CLI write a project's description, project-meta.json.
class Architect {
 public:
  Architect(const agent::AgentRuntime& runtime, const core::ProjectRegistry& registry, core::UsageDb& usage)
      : runtime_(runtime), registry_(registry), usage_(usage) {}

  /// True at once when the file is there, whatever it holds. Otherwise it blocks for a run of the CLI, which may take
  /// minutes, and tells whether that wrote the file. Never throws.
  bool ensure_project_meta_exists(const Path& project_dir, std::string_view requirement = "",
                                  const std::stop_token& stop = {}) const;

 private:
  bool run(const Path& project_dir, std::string_view requirement, const std::stop_token& stop) const;
  void observe(const std::optional<std::string>& project_id, const Json& event) const;

  const agent::AgentRuntime& runtime_;
  const core::ProjectRegistry& registry_;
  core::UsageDb& usage_;
};

}  // namespace quorvin::workspace

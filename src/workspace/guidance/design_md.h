#pragma once

#include <stop_token>

#include "core/projects/registry.h"
#include "core/settings/config.h"
#include "core/usage/usage_db.h"

namespace quorvin::workspace {

Path design_md_path(const Path& project_dir);

/// Gives a project its DESIGN.md: the shipped design reference that suits the product best.
class DesignMatcher {
 public:
  DesignMatcher(const core::Config& config, const core::ProjectRegistry& registry, core::UsageDb& usage)
      : config_(config), registry_(registry), usage_(usage) {}

  /// Asks the project's model, and failing that goes by keywords. Tells whether it wrote the file; one that exists is
  /// never replaced. Throws when the references' index is broken, which callers log and otherwise ignore.
  bool copy_design_to_project(const Path& project_dir, std::string_view description,
                              const std::stop_token& stop = {}) const;

 private:
  /// Empty when the model can't be asked, or names no reference.
  std::string ask_model(const Path& project_dir, std::string_view description, const Json& index,
                        const std::stop_token& stop) const;

  const core::Config& config_;
  const core::ProjectRegistry& registry_;
  core::UsageDb& usage_;
};

}  // namespace quorvin::workspace

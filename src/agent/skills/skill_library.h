#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "agent/skills/skill.h"

namespace quorvin::agent {

struct SkillsInitialization {
  bool success = false;  ///< False when no templates are shipped.
  std::vector<std::string> skills_copied;
  bool skipped = false;  ///< The project's skills folder held something already.
};

/// The skills on this machine: the shipped templates, the user's own and those of installed plugins. Errors of the file
/// system are thrown.
class SkillLibrary {
 public:
  /// Finds the folders once: a CLI that later works in the resource root gives that a skills folder too.
  SkillLibrary();

  const Path& templates_dir() const { return templates_dir_; }
  const Path& user_dir() const { return user_dir_; }

  /// Sorted by name. A template hides a user's skill of the same name.
  std::vector<Skill> scan_all_skills() const;

  /// Copies the templates into a project that has no skills yet, and commits them if it can.
  SkillsInitialization initialize_project_skills(const Path& project_dir, const std::stop_token& stop = {}) const;

  /// Copies the templates over a project's skills of the same names, and writes the project context and the scaffolding
  /// that they refer to. Returns the skills' names.
  std::vector<std::string> deploy_skills_to_project(const Path& project_dir, const std::string& project_name,
                                                    const std::string& project_type = "web",
                                                    const Json& tech_stack = Json::object()) const;

 private:
  const Path templates_dir_;
  const Path user_dir_;
  const Path installed_plugins_file_;
};

}  // namespace quorvin::agent

#pragma once

#include "agent/skills/skill_library.h"
#include "agent/skills/skill_package.h"

namespace quorvin::agent {

enum class SkillScope { user, project };

enum class IfPresent { keep, replace };

struct SkillsCopied {
  std::vector<std::string> synced;
  std::vector<std::string> skipped;
  std::vector<std::string> errors;
};

/// The folder of the skill of that name, in the first of these places that has it. A name or a link that leads out of
/// its place finds nothing there.
std::optional<Path> find_skill(const std::vector<Path>& places, std::string_view name);

/// Empty for a skill without a SKILL.md of its own.
std::string read_skill_file(const Path& skill_folder);

/// The skills that may be changed: the user's, or one project's. Each change is committed where git can do so, along
/// with whatever else is pending there. Errors of the file system are thrown.
class SkillShelf {
 public:
  static SkillShelf of_user(const SkillLibrary& library);
  static SkillShelf of_project(const Path& project_dir);

  SkillScope scope() const { return scope_; }
  const Path& dir() const { return dir_; }
  /// Where the commits are made: the project's folder, or the user's skills folder.
  const Path& work_tree() const { return work_tree_; }

  /// Whether anything here has that name.
  bool holds(std::string_view name) const;

  /// Where the SKILL.md of that skill is to be written. None for a name or a link that leads anywhere else.
  std::optional<Path> skill_file(std::string_view name) const;

  /// `name` is one that has a skill_file(). True when the file is new.
  bool write(const std::string& name, std::string_view content, const std::stop_token& stop) const;

  /// Of a link, the link. False when there is no such skill.
  bool remove(const std::string& name, const std::stop_token& stop) const;

  /// Installs all of them or none. Returns the names of those that were in the way.
  std::vector<std::string> install(const std::vector<SkillPackage>& skills, IfPresent if_present) const;

  /// Copies skills of the library here; a template goes before a user's skill of the same name.
  SkillsCopied sync(const SkillLibrary& library, const std::vector<std::string>& names, IfPresent if_present,
                    const std::stop_token& stop) const;

  void commit(const std::string& message, const std::stop_token& stop) const;
  void commit_skill_file(const std::string& name, bool created, const std::stop_token& stop) const;

 private:
  SkillShelf(SkillScope scope, Path dir, Path work_tree)
      : scope_(scope), dir_(std::move(dir)), work_tree_(std::move(work_tree)) {}

  SkillScope scope_;
  Path dir_;
  Path work_tree_;
};

}  // namespace quorvin::agent

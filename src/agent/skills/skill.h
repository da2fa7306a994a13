#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// A skill is a folder with instructions for the coding CLI, and is named by that folder alone.
namespace quorvin::agent {

inline constexpr const char* SKILL_FILE = "SKILL.md";

/// Where the CLI looks for skills: .claude/skills in a project's folder, or in the user's home.
Path skills_dir(const Path& root);

bool has_skill_file(const Path& skill_folder);

/// The first line of the description in the front matter; empty when there is none, or none that can be read.
std::string read_skill_description(const Path& skill_folder);

/// Copies a skill's folder whole, in place of whatever `target` was. Throws std::system_error.
void copy_skill(const Path& skill_folder, const Path& target);

enum class SkillSource { global, repo, marketplace };

struct Skill {
  std::string name;
  Path path;
  bool has_content = false;
  std::string description;
  SkillSource source = SkillSource::global;
  std::optional<std::string> plugin;  ///< Of a marketplace skill.
};

void to_json(Json& json, const Skill& skill);

}  // namespace quorvin::agent

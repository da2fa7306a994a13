#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/zip.h"
#include "os/path.h"

// Skills on their way between folders, archives and uploads.
namespace quorvin::agent {

/// A skill in memory. The files' names are relative to its folder, and none leads out of it.
struct SkillPackage {
  std::string name;
  std::vector<zip::Entry> files;
};

/// Leaves out the links that lead out of the folder. Throws std::system_error.
SkillPackage pack_skill(const std::string& name, const Path& skill_folder);

/// Writes the files into a folder that holds none yet. Throws std::system_error.
void unpack_skill(const SkillPackage& skill, const Path& skill_folder);

/// A zip file with all of it under one folder of the skill's name.
std::string to_archive(SkillPackage skill);

/// One for each top folder with a SKILL.md at any depth: the folder around that file, or with several the top folder
/// whole. Throws zip::Error, also when a file and a folder would have the same name.
std::vector<SkillPackage> skills_in_archive(std::string_view archive);

/// The files of a folder as a browser sends them, with or without the folder's own name. None without a SKILL.md.
/// Throws zip::Error when a file and a folder would have the same name.
std::optional<SkillPackage> skill_in_upload(const std::string& name, std::vector<zip::Entry> uploaded);

}  // namespace quorvin::agent

#include "agent/skills/skill_package.h"

#include <algorithm>
#include <set>

#include "agent/skills/skill.h"
#include "base/files.h"
#include "base/folder.h"
#include "base/regex.h"
#include "base/text.h"

namespace quorvin::agent {
namespace {

/// Without its root, its drive letter and every step that is not a plain name, such as "..".
std::string confined_name(std::string_view name) {
  static const Regex DRIVE("^[A-Za-z]:(?=/)");
  auto steps = text::split(DRIVE.replace_all(text::replace_all(name, "\\", "/"), ""), "/");
  std::erase_if(steps, [](const std::string& step) { return !files::is_plain_name(step); });
  return text::join(steps, "/");
}

/// Throws zip::Error when one of them would need to be a folder too.
std::vector<zip::Entry> with_confined_names(std::vector<zip::Entry> entries) {
  for (zip::Entry& entry : entries) entry.name = confined_name(entry.name);
  std::erase_if(entries, [](const zip::Entry& entry) { return entry.name.empty(); });
  std::set<std::string_view> names;
  for (const zip::Entry& entry : entries) names.insert(entry.name);
  for (const zip::Entry& entry : entries) {
    for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
      if (names.contains(std::string_view(entry.name).substr(0, slash))) {
        throw zip::Error("A file and a folder are both named " + entry.name.substr(0, slash));
      }
    }
  }
  return entries;
}

struct SkillRoot {
  std::string name;
  std::string folder;  ///< Ends in "/".
};

std::vector<SkillRoot> find_skill_roots(const std::vector<zip::Entry>& entries) {
  std::vector<SkillRoot> roots;
  for (const zip::Entry& entry : entries) {
    if (!entry.name.ends_with(std::string("/") + SKILL_FILE)) continue;
    const SkillRoot found{.name = entry.name.substr(0, entry.name.find('/')),
                          .folder = entry.name.substr(0, entry.name.rfind('/') + 1)};
    const auto known = std::ranges::find(roots, found.name, &SkillRoot::name);
    if (known == roots.end()) {
      roots.push_back(found);
    } else if (known->folder != found.folder) {
      known->folder = found.name + "/";
    }
  }
  return roots;
}

}  // namespace

SkillPackage pack_skill(const std::string& name, const Path& skill_folder) {
  SkillPackage skill{.name = name};
  for (const Path& listed : files::list_recursively(skill_folder)) {
    const std::string relative = files::relative_name(listed, skill_folder);
    if (const auto file = files::find_inside(skill_folder, relative)) {
      skill.files.push_back({relative, os::read_file(*file), os::is_executable_file(*file)});
    }
  }
  return skill;
}

void unpack_skill(const SkillPackage& skill, const Path& skill_folder) {
  constexpr fs::perms EXECUTE = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::create_directories(skill_folder);
  for (const zip::Entry& entry : skill.files) {
    const Path file = skill_folder / to_path(entry.name);
    os::replace_file(file, entry.content);
    if (entry.executable) fs::permissions(file, EXECUTE, fs::perm_options::add);
  }
}

std::string to_archive(SkillPackage skill) {
  for (zip::Entry& entry : skill.files) entry.name = skill.name + "/" + entry.name;
  return zip::write(skill.files);
}

std::vector<SkillPackage> skills_in_archive(std::string_view archive) {
  std::vector<zip::Entry> entries = with_confined_names(zip::read(archive));
  std::vector<SkillPackage> skills;
  for (const auto& [name, folder] : find_skill_roots(entries)) {
    SkillPackage& skill = skills.emplace_back(SkillPackage{.name = name});
    for (zip::Entry& entry : entries) {
      if (!entry.name.starts_with(folder)) continue;
      skill.files.push_back({entry.name.substr(folder.size()), std::move(entry.content), entry.executable});
    }
  }
  return skills;
}

std::optional<SkillPackage> skill_in_upload(const std::string& name, std::vector<zip::Entry> uploaded) {
  SkillPackage skill{.name = name, .files = with_confined_names(std::move(uploaded))};
  for (zip::Entry& entry : skill.files) {
    if (entry.name.starts_with(name + "/")) entry.name.erase(0, name.size() + 1);
  }
  if (std::ranges::find(skill.files, SKILL_FILE, &zip::Entry::name) == skill.files.end()) return std::nullopt;
  return skill;
}

}  // namespace quorvin::agent

#include "agent/skills/skill_shelf.h"

#include "agent/skills/skill_commit.h"
#include "agent/skills/skill_logger.h"
#include "base/crypto.h"
#include "base/folder.h"
#include "base/store.h"
#include "base/text.h"

namespace quorvin::agent {
namespace {

/// Where skills are unpacked first, so that one that can't be written costs nobody the one that it was to replace.
struct StagingFolder {
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }

  const Path path = os::temp_dir() / ("quorvin-skills-" + random_hex(16));
};

std::optional<Path> skill_folder_in(const Path& place, std::string_view name) {
  if (!files::is_plain_name(name) || !files::confine(place, name)) return std::nullopt;
  return place / to_path(name);
}

}  // namespace

std::optional<Path> find_skill(const std::vector<Path>& places, std::string_view name) {
  for (const Path& place : places) {
    if (auto folder = skill_folder_in(place, name); folder && files::is_folder(*folder)) return folder;
  }
  return std::nullopt;
}

std::string read_skill_file(const Path& skill_folder) {
  const auto file = files::find_inside(skill_folder, SKILL_FILE);
  return file ? files::read_text(*file) : "";
}

SkillShelf SkillShelf::of_user(const SkillLibrary& library) {
  return {SkillScope::user, library.user_dir(), library.user_dir()};
}

SkillShelf SkillShelf::of_project(const Path& project_dir) {
  return {SkillScope::project, skills_dir(project_dir), project_dir};
}

bool SkillShelf::holds(std::string_view name) const {
  return files::is_plain_name(name) && files::exists(dir_ / to_path(name));
}

std::optional<Path> SkillShelf::skill_file(std::string_view name) const {
  const auto folder = skill_folder_in(dir_, name);
  if (!folder || !files::confine(*folder, SKILL_FILE)) return std::nullopt;
  return *folder / SKILL_FILE;
}

bool SkillShelf::write(const std::string& name, std::string_view content, const std::stop_token& stop) const {
  const Path file = skill_file(name).value();
  auto lock = lock_file(dir_);
  const bool created = !files::exists(file);
  os::replace_file(file, content);
  lock.unlock();
  commit_skill_file(name, created, stop);
  return created;
}

bool SkillShelf::remove(const std::string& name, const std::stop_token& stop) const {
  auto lock = lock_file(dir_);
  if (!holds(name) || !files::is_folder(dir_ / to_path(name))) return false;
  fs::remove_all(dir_ / to_path(name));
  lock.unlock();
  commit("Delete skill: " + name, stop);
  return true;
}

std::vector<std::string> SkillShelf::install(const std::vector<SkillPackage>& skills, IfPresent if_present) const {
  const auto lock = lock_file(dir_);
  std::vector<std::string> in_the_way;
  for (const SkillPackage& skill : skills) {
    if (if_present == IfPresent::keep && holds(skill.name)) in_the_way.push_back(skill.name);
  }
  if (!in_the_way.empty()) return in_the_way;

  const StagingFolder staging;
  for (const SkillPackage& skill : skills) unpack_skill(skill, staging.path / to_path(skill.name));
  for (const Path& folder : files::list(staging.path)) copy_skill(folder, dir_ / folder.filename());
  return {};
}

SkillsCopied SkillShelf::sync(const SkillLibrary& library, const std::vector<std::string>& names, IfPresent if_present,
                              const std::stop_token& stop) const {
  fs::create_directories(dir_);
  SkillsCopied copied;
  for (const std::string& name : names) {
    const auto source = find_skill({library.templates_dir(), library.user_dir()}, name);
    if (!source) {
      copied.errors.push_back(name + ": skill 不存在（全局和仓库均未找到）");
    } else if (install({pack_skill(name, *source)}, if_present).empty()) {
      copied.synced.push_back(name);
    } else {
      copied.skipped.push_back(name);
    }
  }
  if (!copied.synced.empty()) commit("Sync skills: " + text::join(copied.synced, ", "), stop);
  return copied;
}

void SkillShelf::commit(const std::string& message, const std::stop_token& stop) const {
  try {
    commit_skills(work_tree_, ".", message, stop);
  } catch (const std::runtime_error& error) {
    logger_of(scope_).debug("Git commit 跳过（非 git 仓库或其他错误）: {}", error.what());
  }
}

void SkillShelf::commit_skill_file(const std::string& name, bool created, const std::stop_token& stop) const {
  const char* noun = scope_ == SkillScope::project ? "project skill" : "skill";
  commit(fmt::format("{} {}: {}", created ? "Create" : "Update", noun, name), stop);
}

}  // namespace quorvin::agent

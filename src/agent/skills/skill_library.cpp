#include "agent/skills/skill_library.h"

#include <map>
#include <ranges>

#include "agent/skills/skill_commit.h"
#include "base/store.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.utils.skills_sync");

constexpr std::string_view PROJECT_CONTEXT = R"(# 项目上下文

## 项目信息

- 项目名称: {}
- 项目类型: {}
- 技术栈: {}

## 目录结构

- `.delvare/` - 任务管理和配置
- `.product-manager/` - 产品管理工作空间
- `src/` - 源代码目录

## 注意事项

所有 skills 在执行时都应该参考这个项目上下文。
)";

constexpr std::string_view PRODUCT_WORKSPACE_README = R"(# {} - 产品管理工作空间

这个目录用于存放产品相关的文档、需求、设计等。

## 目录结构

- requirements/ - 需求文档
- designs/ - 设计文档
- meetings/ - 会议记录
)";

std::vector<Skill> scan(const Path& skills_folder, SkillSource source) {
  std::vector<Skill> skills;
  for (const Path& folder : files::list_folders(skills_folder)) {
    skills.push_back({.name = to_utf8(folder.filename()),
                      .path = fs::absolute(folder),
                      .has_content = has_skill_file(folder),
                      .description = read_skill_description(folder),
                      .source = source});
  }
  return skills;
}

std::vector<Skill> scan_plugins(const Path& installed_plugins_file) {
  const Json installed = JsonStore(installed_plugins_file, Json::object(), JsonStore::IfDamaged::read_empty).load();
  std::vector<Skill> skills;
  for (const auto& [key, installs] : json::object(installed, "plugins").items()) {
    const std::string folder = json::as_array(installs).empty() ? "" : json::text(installs.back(), "installPath");
    if (folder.empty()) continue;
    const std::string plugin = key.substr(0, key.find('@'));
    for (Skill& skill : scan(to_path(folder) / "skills", SkillSource::marketplace)) {
      skill.name = plugin + ":" + skill.name;
      skill.plugin = plugin;
      if (skill.has_content) skills.push_back(std::move(skill));
    }
  }
  return skills;
}

void commit_templates(const Path& project_dir, const std::stop_token& stop) {
  try {
    commit_skills(project_dir, ".claude/skills/", "chore: initialize project skills from global templates", stop);
  } catch (const std::runtime_error& error) {
    logger.debug("[Skills] Git commit 跳过: {}", error.what());
  }
}

}  // namespace

SkillLibrary::SkillLibrary()
    : templates_dir_(core::resolve_resource_dir(skills_dir({}))),
      user_dir_(skills_dir(os::home_dir())),
      installed_plugins_file_(os::home_dir() / ".claude" / "plugins" / "installed_plugins.json") {}

std::vector<Skill> SkillLibrary::scan_all_skills() const {
  fs::create_directories(user_dir_);
  std::map<std::string, Skill> by_name;
  for (const auto& skills : {scan(user_dir_, SkillSource::global), scan(templates_dir_, SkillSource::repo),
                             scan_plugins(installed_plugins_file_)}) {
    for (const Skill& skill : skills) by_name[skill.name] = skill;
  }
  const auto sorted = std::views::values(by_name);
  return {sorted.begin(), sorted.end()};
}

SkillsInitialization SkillLibrary::initialize_project_skills(const Path& project_dir,
                                                             const std::stop_token& stop) const {
  const Path target = skills_dir(project_dir);
  if (!files::list(target).empty()) return {.success = true, .skipped = true};
  if (!files::exists(templates_dir_)) return {.success = false};

  fs::create_directories(target);
  std::vector<std::string> copied;
  for (const Path& folder : files::list_folders(templates_dir_)) {
    copy_skill(folder, target / folder.filename());
    if (has_skill_file(folder)) copied.push_back(to_utf8(folder.filename()));
  }
  logger.info("[Skills] 已 copy {} 个 skills 到项目: {}", copied.size(), project_dir);
  commit_templates(project_dir, stop);
  return {.success = true, .skills_copied = copied};
}

std::vector<std::string> SkillLibrary::deploy_skills_to_project(const Path& project_dir,
                                                                const std::string& project_name,
                                                                const std::string& project_type,
                                                                const Json& tech_stack) const {
  const Path target = skills_dir(project_dir);
  std::vector<std::string> deployed;
  for (const Path& folder : files::list_folders(templates_dir_)) {
    if (!has_skill_file(folder)) continue;
    copy_skill(folder, target / folder.filename());
    deployed.push_back(to_utf8(folder.filename()));
  }

  const Json& stack = json::as_object(tech_stack);
  const Json config = {{"project_name", project_name},
                       {"project_type", project_type},
                       {"tech_stack", stack},
                       {"created_at", nullptr},
                       {"skills", deployed}};
  os::replace_file(target / "project-context.md",
                   fmt::format(PROJECT_CONTEXT, project_name, project_type, json::pretty(stack)));
  os::replace_file(core::hidden_dir(project_dir) / "config.json", json::pretty(config));
  os::replace_file(project_dir / ".product-manager" / "README.md", fmt::format(PRODUCT_WORKSPACE_README, project_name));
  return deployed;
}

}  // namespace quorvin::agent

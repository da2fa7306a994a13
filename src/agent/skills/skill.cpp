#include "agent/skills/skill.h"

#include <array>

#include "base/files.h"
#include "base/text.h"
#include "base/yaml.h"

namespace quorvin::agent {
namespace {

constexpr std::string_view FENCE = "---";
constexpr std::array SOURCE_NAMES = {"global", "repo", "marketplace"};

Json front_matter(std::string_view document) {
  if (!document.starts_with(FENCE)) return nullptr;
  const auto parts = text::split_once(document.substr(FENCE.size()), FENCE);
  try {
    return parts ? yaml::parse(parts->first) : Json();
  } catch (const yaml::ParseError&) {
    return nullptr;
  }
}

}  // namespace

Path skills_dir(const Path& root) {
  return root / ".claude" / "skills";
}

bool has_skill_file(const Path& skill_folder) {
  return files::exists(skill_folder / SKILL_FILE);
}

std::string read_skill_description(const Path& skill_folder) {
  const Json fields = front_matter(files::try_read_text(skill_folder / SKILL_FILE).value_or(""));
  const auto lines = text::lines(text::trim(json::text(fields, "description")));
  return lines.empty() ? "" : text::trim(lines.front());
}

void copy_skill(const Path& skill_folder, const Path& target) {
  // A project's skills folder may be a link to the very place that is copied from.
  if (files::exists(target) && fs::equivalent(skill_folder, target)) return;
  fs::remove_all(target);
  fs::create_directories(target.parent_path());
  fs::copy(skill_folder, target, fs::copy_options::recursive);
}

void to_json(Json& json, const Skill& skill) {
  json = {{"name", skill.name},
          {"path", skill.path},
          {"has_content", skill.has_content},
          {"description", skill.description},
          {"source", SOURCE_NAMES.at(static_cast<std::size_t>(skill.source))}};
  if (skill.plugin) json["plugin"] = *skill.plugin;
}

}  // namespace quorvin::agent

#include "projects/project_settings.h"

#include <fmt/format.h>

#include "core/projects/project_config.h"
#include "projects/refusals.h"

namespace quorvin::projects {
namespace {

using core::ProjectConfig;

struct Setting {
  std::string_view key;
  std::string_view requirement;
  bool (*accepts)(const Json& value);
  void (*store)(ProjectConfig& project, const Json& value);
};

constexpr std::string_view LIMIT_REQUIREMENT = "必须是正整数、-1（不限）或 null（使用全局默认）";

bool is_limit(const Json& value) {
  const auto limit = value.is_number_integer() ? json::as_integer(value) : std::nullopt;
  return value.is_null() || limit == -1 || limit > 0;
}

constexpr Setting SETTINGS[] = {
    {"max_sessions", LIMIT_REQUIREMENT, is_limit,
     [](ProjectConfig& project, const Json& value) { project.set_max_sessions(json::as_integer(value)); }},
    {"max_retries_per_feature", LIMIT_REQUIREMENT, is_limit,
     [](ProjectConfig& project, const Json& value) { project.set_max_retries_per_feature(json::as_integer(value)); }},
    {"execution_mode", "必须是 'auto' 或 'milestone_review'",
     [](const Json& value) { return value == "auto" || value == "milestone_review"; },
     [](ProjectConfig& project, const Json& value) {
       project.set_execution_mode(core::parse_execution_mode(json::display(value)));
     }},
    {"parallel_mode", "必须是 boolean", [](const Json& value) { return value.is_boolean(); },
     [](ProjectConfig& project, const Json& value) {
       project.update({{"parallel_mode", value}});
     }},
    {"provider_instance_id", "必须是字符串或 null",
     [](const Json& value) { return value.is_null() || value.is_string(); },
     [](ProjectConfig& project, const Json& value) { project.set_provider_instance_id(json::as_text(value)); }},
};

}  // namespace

Json get_project_settings(const Path& project_dir, const core::Config& config) {
  const ProjectConfig project(project_dir);
  const std::int64_t max_sessions = config.max_sessions();
  const std::int64_t max_retries = config.max_retries_per_feature();
  return {{"config", project.to_dict()},
          {"max_sessions", project.max_sessions()},
          {"effective_max_sessions", project.get_effective_max_sessions(max_sessions)},
          {"global_default", max_sessions},
          {"max_retries_per_feature", project.max_retries_per_feature()},
          {"effective_max_retries_per_feature", project.get_effective_max_retries_per_feature(max_retries)},
          {"global_default_retries", max_retries},
          {"execution_mode", to_string(project.execution_mode())},
          {"parallel_mode", json::value_or(project.to_dict(), "parallel_mode", false)},
          {"provider_instance_id", project.provider_instance_id()},
          {"effective_provider_instance_id", project.get_effective_provider_instance_id(config)},
          {"global_provider_instance_id", config.selected_custom_id()}};
}

Json update_project_settings(const Path& project_dir, const core::Config& config, const Json& changes) {
  ProjectConfig project(project_dir);
  for (const Setting& setting : SETTINGS) {
    if (!changes.contains(setting.key)) continue;
    const Json& value = json::at(changes, setting.key);
    if (!setting.accepts(value)) return refusal(fmt::format("{} {}", setting.key, setting.requirement));
    setting.store(project, value);
  }

  const Json settings = get_project_settings(project_dir, config);
  Json reply = {{"ok", true}};
  for (const char* key : {"config", "effective_max_sessions", "effective_max_retries_per_feature", "execution_mode",
                          "parallel_mode", "provider_instance_id", "effective_provider_instance_id"}) {
    reply[key] = json::at(settings, key);
  }
  return reply;
}

}  // namespace quorvin::projects

#include "core/projects/project_config.h"

#include <array>

#include "core/locations.h"
#include "core/projects/validation.h"

namespace quorvin::core {
namespace {

constexpr std::array<std::string_view, 3> EXECUTION_MODE_NAMES = {"auto", "milestone_review", "parallel"};

std::optional<ExecutionMode> execution_mode_named(std::string_view name) {
  const auto found = std::ranges::find(EXECUTION_MODE_NAMES, name);
  if (found == EXECUTION_MODE_NAMES.end()) return std::nullopt;
  return static_cast<ExecutionMode>(found - EXECUTION_MODE_NAMES.begin());
}

std::int64_t effective(std::int64_t limit) {
  return limit == -1 ? ProjectConfig::UNLIMITED : limit;
}

}  // namespace

std::string_view to_string(ExecutionMode mode) {
  return EXECUTION_MODE_NAMES[static_cast<std::size_t>(mode)];
}

ExecutionMode parse_execution_mode(std::string_view name) {
  if (const auto mode = execution_mode_named(name)) return *mode;
  throw std::invalid_argument(
      fmt::format("execution_mode 必须是 'auto'、'milestone_review' 或 'parallel'，got: {}", name));
}

ProjectConfig::ProjectConfig(Path project_dir)
    : project_dir_(std::move(project_dir)),
      store_(hidden_dir(project_dir_) / "project-config.json", Json::object(), JsonStore::IfDamaged::read_empty),
      values_(store_.load()) {}

std::optional<std::int64_t> ProjectConfig::max_sessions() const {
  return json::as_integer(json::at(values_, "max_sessions"));
}

std::optional<std::int64_t> ProjectConfig::max_retries_per_feature() const {
  return json::as_integer(json::at(values_, "max_retries_per_feature"));
}

std::optional<std::string> ProjectConfig::provider_instance_id() const {
  return json::as_text(json::at(values_, "provider_instance_id"));
}

ExecutionMode ProjectConfig::execution_mode() const {
  return execution_mode_named(json::text(values_, "execution_mode")).value_or(ExecutionMode::automatic);
}

Json ProjectConfig::validation() const {
  const Json& stored = json::at(values_, "validation");
  return stored.is_object() ? stored : default_validation();
}

std::int64_t ProjectConfig::get_effective_max_sessions(std::int64_t global_default) const {
  return effective(max_sessions().value_or(global_default));
}

std::int64_t ProjectConfig::get_effective_max_retries_per_feature(std::int64_t global_default) const {
  return effective(max_retries_per_feature().value_or(global_default));
}

std::optional<std::string> ProjectConfig::get_effective_provider_instance_id(const Config& config) const {
  const auto own = provider_instance_id();
  return own ? own : config.selected_custom_id();
}

Json ProjectConfig::get_validation_config() {
  Json settings = validation();
  if (json::at(settings, "enabled") == false) return {{"enabled", false}};
  if (settings.empty()) {
    settings["enabled"] = true;
    settings.update(detect_validation_commands(project_dir_));
    set_validation(settings);
  } else if (json::at(settings, "playwright").is_object()) {
    if (const auto url = allocated_frontend_url(project_dir_)) settings["playwright"]["url"] = *url;
  }
  return settings;
}

void ProjectConfig::update(const Json& values) {
  values_ = store_.update([&](Json& stored) {
    stored.update(values);
    return stored;
  });
}

void ProjectConfig::set(const std::string& key, const Json& value) {
  values_ = store_.update([&](Json& stored) {
    if (value.is_null()) {
      stored.erase(key);
    } else {
      stored[key] = value;
    }
    return stored;
  });
}

}  // namespace quorvin::core

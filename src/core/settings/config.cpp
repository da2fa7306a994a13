#include "core/settings/config.h"

#include <array>

#include "base/text.h"
#include "base/yaml.h"
#include "core/locations.h"

namespace quorvin::core {
namespace {

constexpr std::array<std::pair<const char*, Json Settings::*>, 12> STORED_FIELDS = {{
    {"projects_dir", &Settings::projects_dir},
    {"provider", &Settings::provider},
    {"model", &Settings::model},
    {"max_sessions", &Settings::max_sessions},
    {"max_retries_per_feature", &Settings::max_retries_per_feature},
    {"cost_alert_threshold", &Settings::cost_alert_threshold},
    {"provider_config", &Settings::provider_config},
    {"custom_providers", &Settings::custom_providers},
    {"selected_custom_id", &Settings::selected_custom_id},
    {"proxy", &Settings::proxy},
    {"git_connections", &Settings::git_connections},
    {"oauth_apps", &Settings::oauth_apps},
}};

Json read_mapping(const Path& file) {
  if (!fs::exists(file)) return nullptr;
  try {
    Json document = yaml::parse(files::read_text(file));
    if (json::is_set(document) && !document.is_object()) throw yaml::ParseError("not a mapping");
    return document;
  } catch (const yaml::ParseError& error) {
    throw yaml::ParseError(fmt::format("{}: {}", file, error.what()));
  }
}

}  // namespace

Config::Config() : file_(data_dir() / "config.yaml"), default_projects_dir_(data_dir() / "projects") {
  fs::create_directories(default_projects_dir_);
  settings_.projects_dir = default_projects_dir_;
  const Json stored = read_mapping(file_);
  for (const auto& [key, field] : STORED_FIELDS) settings_.*field = json::value_or(stored, key, settings_.*field);
}

Settings Config::settings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

void Config::update(const std::function<void(Settings&)>& change) {
  const std::lock_guard lock(mutex_);
  Settings changed = settings_;
  change(changed);
  settings_ = std::move(changed);

  Json stored;
  for (const auto& [key, field] : STORED_FIELDS) stored[key] = settings_.*field;
  os::replace_file(file_, yaml::dump(stored), os::Access::secret);
}

Path Config::projects_dir() const {
  const std::string folder = json::as_text(get(&Settings::projects_dir)).value_or("");
  return folder.empty() ? default_projects_dir_ : to_path(folder);
}

std::int64_t Config::max_sessions() const {
  return json::as_integer(get(&Settings::max_sessions)).value_or(DEFAULT_MAX_SESSIONS);
}

std::int64_t Config::max_retries_per_feature() const {
  return json::as_integer(get(&Settings::max_retries_per_feature)).value_or(DEFAULT_MAX_RETRIES_PER_FEATURE);
}

double Config::cost_alert_threshold() const {
  return json::as_number(get(&Settings::cost_alert_threshold)).value_or(DEFAULT_COST_ALERT_THRESHOLD);
}

std::optional<std::string> Config::selected_custom_id() const {
  const Json id = get(&Settings::selected_custom_id);
  return json::is_set(id) ? std::optional(json::display(id)) : std::nullopt;
}

void Config::update_proxy_config(const Json& enabled, const Json& http_proxy, const Json& https_proxy) {
  update([&](Settings& settings) {
    settings.proxy = {{"enabled", enabled}, {"http_proxy", http_proxy}, {"https_proxy", https_proxy}};
  });
}

os::Environment Config::get_proxy_env() const {
  const Json proxy = get_proxy_config();
  os::Environment variables;
  for (const char* name : {"http_proxy", "https_proxy"}) {
    const std::string address = json::text(proxy, name);
    if (json::is_set(proxy, "enabled") && !address.empty()) variables[text::upper(name)] = variables[name] = address;
  }
  return variables;
}

Json Config::get(Json Settings::*field) const {
  const std::lock_guard lock(mutex_);
  return settings_.*field;
}

}  // namespace quorvin::core

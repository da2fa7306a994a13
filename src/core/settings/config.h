#pragma once

#include <functional>
#include <mutex>

#include "base/json.h"
#include "os/environment.h"

namespace quorvin::core {

inline constexpr std::int64_t DEFAULT_MAX_SESSIONS = 50;
inline constexpr std::int64_t DEFAULT_MAX_RETRIES_PER_FEATURE = 10;
inline constexpr double DEFAULT_COST_ALERT_THRESHOLD = 10.0;

/// The content of config.yaml. People edit that file, and what they wrote is kept whatever its type.
struct Settings {
  Json projects_dir;
  Json provider = "anthropic";
  Json model = "claude-sonnet-4-6";
  Json max_sessions = DEFAULT_MAX_SESSIONS;
  Json max_retries_per_feature = DEFAULT_MAX_RETRIES_PER_FEATURE;
  Json cost_alert_threshold = DEFAULT_COST_ALERT_THRESHOLD;
  Json provider_config = Json::object();
  Json custom_providers = Json::array();
  Json selected_custom_id;
  Json proxy = {{"enabled", false}, {"http_proxy", ""}, {"https_proxy", ""}};
  Json git_connections = Json::array();
  Json oauth_apps = Json::object();
};

/// The global settings, safe to use from any thread.
class Config {
 public:
  /// Creates the per-user folders and reads config.yaml. Throws when that is no YAML mapping.
  Config();

  Settings settings() const;

  /// Applies `change` and saves, as one step. When `change` throws nothing has changed; when the save does, the new
  /// values hold in memory. `change` must not call this object.
  void update(const std::function<void(Settings&)>& change);

  // A value of the wrong type reads as the default.
  Path projects_dir() const;
  std::int64_t max_sessions() const;             ///< -1: no limit.
  std::int64_t max_retries_per_feature() const;  ///< -1: no limit.
  double cost_alert_threshold() const;           ///< In US dollars; 0 or less: no alert.
  std::optional<std::string> selected_custom_id() const;

  Json get_proxy_config() const { return get(&Settings::proxy); }
  void update_proxy_config(const Json& enabled, const Json& http_proxy = "", const Json& https_proxy = "");
  os::Environment get_proxy_env() const;

 private:
  Json get(Json Settings::*field) const;

  const Path file_;
  const Path default_projects_dir_;

  mutable std::mutex mutex_;
  Settings settings_;
};

}  // namespace quorvin::core

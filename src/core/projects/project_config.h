#pragma once

#include <optional>
#include <string>

#include "base/store.h"
#include "core/settings/config.h"

namespace quorvin::core {

enum class ExecutionMode { automatic, milestone_review, parallel };

std::string_view to_string(ExecutionMode mode);
/// Throws std::invalid_argument with a text for the user.
ExecutionMode parse_execution_mode(std::string_view name);

/// One project's own settings, .delvare/project-config.json, as they were when this object was made or last changed
/// them. A damaged file counts as empty. Each setter saves; none removes the key.
class ProjectConfig {
 public:
  /// What a limit of -1 amounts to.
  static constexpr std::int64_t UNLIMITED = 999'999;

  explicit ProjectConfig(Path project_dir);

  std::optional<std::int64_t> max_sessions() const;
  std::optional<std::int64_t> max_retries_per_feature() const;
  std::optional<std::string> provider_instance_id() const;
  ExecutionMode execution_mode() const;
  /// The built-in default when none is stored.
  Json validation() const;

  void set_max_sessions(std::optional<std::int64_t> limit) { set("max_sessions", limit); }
  void set_max_retries_per_feature(std::optional<std::int64_t> limit) { set("max_retries_per_feature", limit); }
  void set_provider_instance_id(const std::optional<std::string>& id) { set("provider_instance_id", id); }
  void set_execution_mode(ExecutionMode mode) { set("execution_mode", to_string(mode)); }
  void set_validation(const Json& validation) { set("validation", validation); }

  std::int64_t get_effective_max_sessions(std::int64_t global_default = DEFAULT_MAX_SESSIONS) const;
  std::int64_t get_effective_max_retries_per_feature(
      std::int64_t global_default = DEFAULT_MAX_RETRIES_PER_FEATURE) const;
  std::optional<std::string> get_effective_provider_instance_id(const Config& config) const;

  /// The validation settings to run with. An empty stored object asks for them to be detected, and stored.
  Json get_validation_config();

  const Json& to_dict() const { return values_; }
  /// Merges these keys in.
  void update(const Json& values);

 private:
  void set(const std::string& key, const Json& value);

  Path project_dir_;
  JsonStore store_;
  Json values_;
};

}  // namespace quorvin::core

#pragma once

#include <optional>
#include <string>

#include "core/settings/config.h"

// The provider instances: the user's named model endpoints, kept in the global settings. One of them is selected.
namespace quorvin::core {

/// A view of one stored instance. What is absent reads as empty, or as the fallback given.
class ProviderInstance {
 public:
  explicit ProviderInstance(Json values) : values_(std::move(values)) {}

  std::string id() const { return json::display(values_, "id"); }
  std::string type(std::string_view fallback = "claude") const { return json::display(values_, "type", fallback); }
  std::string name(std::string_view fallback = "") const { return json::display(values_, "name", fallback); }
  std::string model(std::string_view fallback = "") const { return json::display(values_, "model", fallback); }
  std::string base_url() const { return json::display(values_, "base_url"); }

  /// A form names the key either api_key or auth_token. Where both are set, key() prefers the former and token() the
  /// latter.
  std::string key() const { return first_set("api_key", "auth_token"); }
  std::string token() const { return first_set("auth_token", "api_key"); }

  /// All that is stored, the key included.
  const Json& values() const { return values_; }

 private:
  std::string first_set(std::string_view preferred, std::string_view other) const {
    return json::display(values_, json::is_set(values_, preferred) ? preferred : other);
  }

  Json values_;
};

/// Whether there is an instance, or else the built-in provider has all that it needs.
bool is_configured(const Config& config);

std::vector<ProviderInstance> provider_instances(const Config& config);
std::optional<ProviderInstance> get_provider_config_by_id(const Config& config, std::string_view id);
/// The selected instance, while the active provider is "custom".
std::optional<ProviderInstance> get_current_custom_config(const Config& config);
/// The project's own choice, else the selected instance.
std::optional<ProviderInstance> get_project_provider(const Config& config, const Path& project_dir);

/// A summary of each instance for a client, with the keys masked.
Json get_all_provider_instances(const Config& config);

// These save the settings. They refuse by throwing std::invalid_argument with a text for the user.

/// Returns the new id. The instance becomes the selected one when none is.
std::string add_provider_instance(Config& config, const std::string& type, const Json& form);
/// Merges the form in; a masked key stands for the stored one.
void update_provider_instance(Config& config, const std::string& id, const Json& form);
void delete_provider_instance(Config& config, const std::string& id);
void switch_provider_instance(Config& config, const std::string& id);

}  // namespace quorvin::core

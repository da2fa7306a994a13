#include "core/providers/instances.h"

#include <algorithm>
#include <array>

#include "base/crypto.h"
#include "core/projects/project_config.h"
#include "core/providers/schemas.h"
#include "core/settings/secrets.h"

namespace quorvin::core {
namespace {

constexpr const char* CUSTOM = "custom";
constexpr std::array KEY_FIELDS = {"api_key", "auth_token"};

/// What each built-in provider needs in its entry of provider_config.
constexpr std::array<std::pair<const char*, const char*>, 7> REQUIRED_SETTINGS = {{
    {"anthropic", "api_key"},
    {"openai", "api_key"},
    {"ollama", "base_url"},
    {"gemini", "api_key"},
    {CUSTOM, "api_key"},
    {CUSTOM, "base_url"},
    {CUSTOM, "model"},
}};

std::vector<ProviderInstance> instances_of(const Settings& settings) {
  std::vector<ProviderInstance> instances;
  for (const Json& entry : json::as_array(settings.custom_providers)) {
    if (entry.is_object()) instances.emplace_back(entry);
  }
  return instances;
}

bool has_id(const Json& entry, std::string_view id) {
  return entry.contains("id") && json::display(entry, "id") == id;
}

bool is_selected(const Settings& settings, std::string_view id) {
  return json::is_set(settings.selected_custom_id) && json::display(settings.selected_custom_id) == id;
}

bool is_active(const Settings& settings, const ProviderInstance& instance) {
  return settings.provider == CUSTOM && is_selected(settings, instance.id());
}

void select(Settings& settings, const std::string& id) {
  settings.provider = CUSTOM;
  settings.selected_custom_id = id;
}

Json& stored_list(Settings& settings) {
  if (!settings.custom_providers.is_array()) settings.custom_providers = Json::array();
  return settings.custom_providers;
}

Json& require_instance(Settings& settings, const std::string& id) {
  for (Json& entry : stored_list(settings)) {
    if (has_id(entry, id)) return entry;
  }
  throw std::invalid_argument("实例不存在: " + id);
}

/// The values to store of a form, which has no say in an instance's id and type.
Json accept_form(const std::string& type, const Json& form) {
  const ProviderSchema schema(type);
  schema.validate_provider_config(form);
  Json values = schema.normalize_provider_config(json::as_object(form));
  values.erase("id");
  values.erase("type");
  return values;
}

Json with_keys_masked(Json values) {
  for (const char* field : KEY_FIELDS) {
    if (json::is_set(values, field)) values[field] = SECRET_MASK;
  }
  return values;
}

Json with_keys_restored(Json form, const Json& stored) {
  for (const char* field : KEY_FIELDS) {
    if (json::at(form, field) == SECRET_MASK) form[field] = json::value_or(stored, field, "");
  }
  return form;
}

}  // namespace

bool is_configured(const Config& config) {
  const Settings settings = config.settings();
  if (!instances_of(settings).empty()) return true;
  return std::ranges::all_of(REQUIRED_SETTINGS, [&](const auto& required) {
    const auto [provider, setting] = required;
    return settings.provider != provider || json::is_set(json::at(settings.provider_config, provider), setting);
  });
}

std::vector<ProviderInstance> provider_instances(const Config& config) {
  return instances_of(config.settings());
}

std::optional<ProviderInstance> get_provider_config_by_id(const Config& config, std::string_view id) {
  for (const auto& instance : provider_instances(config)) {
    if (has_id(instance.values(), id)) return instance;
  }
  return std::nullopt;
}

std::optional<ProviderInstance> get_current_custom_config(const Config& config) {
  const Settings settings = config.settings();
  for (const auto& instance : instances_of(settings)) {
    if (is_active(settings, instance)) return instance;
  }
  return std::nullopt;
}

std::optional<ProviderInstance> get_project_provider(const Config& config, const Path& project_dir) {
  const auto id = ProjectConfig(project_dir).get_effective_provider_instance_id(config);
  return id ? get_provider_config_by_id(config, *id) : std::nullopt;
}

Json get_all_provider_instances(const Config& config) {
  const Settings settings = config.settings();
  const auto instances = instances_of(settings);
  const Json schemas = instances.empty() ? Json() : load_provider_schemas();
  Json summaries = Json::array();
  for (const auto& instance : instances) {
    const ProviderSchema schema(instance.type(), schemas);
    summaries.push_back({{"id", instance.id()},
                         {"type", instance.type()},
                         {"name", schema.get_provider_display_name(instance.values())},
                         {"icon", schema.get_provider_icon()},
                         {"model", instance.model()},
                         {"is_active", is_active(settings, instance)},
                         {"config", with_keys_masked(instance.values())}});
  }
  return summaries;
}

std::string add_provider_instance(Config& config, const std::string& type, const Json& form) {
  if (type.empty()) throw std::invalid_argument("缺少 provider 类型");
  std::string id = random_hex(8);
  Json instance = {{"id", id}, {"type", type}};
  instance.update(accept_form(type, form));
  config.update([&](Settings& settings) {
    stored_list(settings).push_back(instance);
    if (!json::is_set(settings.selected_custom_id)) select(settings, id);
  });
  return id;
}

void update_provider_instance(Config& config, const std::string& id, const Json& form) {
  config.update([&](Settings& settings) {
    Json& stored = require_instance(settings, id);
    stored.update(accept_form(ProviderInstance(stored).type(), with_keys_restored(form, stored)));
  });
}

void delete_provider_instance(Config& config, const std::string& id) {
  config.update([&](Settings& settings) {
    auto& entries = stored_list(settings).get_ref<Json::array_t&>();
    std::erase_if(entries, [&](const Json& entry) { return has_id(entry, id); });
    if (is_selected(settings, id)) settings.selected_custom_id = entries.empty() ? Json() : json::at(entries[0], "id");
  });
}

void switch_provider_instance(Config& config, const std::string& id) {
  config.update([&](Settings& settings) {
    require_instance(settings, id);
    select(settings, id);
  });
}

}  // namespace quorvin::core

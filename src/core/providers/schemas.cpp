#include "core/providers/schemas.h"

#include "base/store.h"
#include "base/text.h"
#include "core/locations.h"

namespace quorvin::core {

Json load_provider_schemas() {
  const JsonStore file(application_root() / "backend" / "provider_schemas.json", nullptr, JsonStore::IfDamaged::fail);
  return json::object(file.load(), "providers");
}

std::string ProviderSchema::get_provider_display_name(const Json& values) const {
  return json::is_set(values, "name") ? json::display(values, "name") : json::display(schema_, "name", type_);
}

std::string ProviderSchema::get_provider_icon() const {
  return json::display(schema_, "icon", "⚙️");
}

void ProviderSchema::validate_provider_config(const Json& values) const {
  if (!json::is_set(schema_)) throw std::invalid_argument("未知的 provider 类型: " + type_);
  for (const Json& field : json::array(schema_, "fields")) {
    const std::string key = json::text(field, "key");
    const bool filled = json::is_set(values, key) && !text::is_blank(json::display(values, key));
    if (json::is_set(field, "required") && !filled) {
      throw std::invalid_argument("缺少必填字段: " + json::display(field, "label", key));
    }
  }
}

Json ProviderSchema::normalize_provider_config(Json values) const {
  if (!json::is_set(schema_)) return values;
  for (const Json& field : json::array(schema_, "fields")) {
    const std::string key = json::text(field, "key");
    if (field.contains("default") && !values.contains(key)) values[key] = json::at(field, "default");
  }
  for (Json& value : values) {
    if (const auto written = json::as_text(value)) value = text::trim(*written);
  }
  return values;
}

}  // namespace quorvin::core

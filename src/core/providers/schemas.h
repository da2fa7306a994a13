#pragma once

#include <string>

#include "base/json.h"

namespace quorvin::core {

/// Provider type to the schema of its form, read anew from the shipped file; empty without one. Throws
/// json::ParseError.
Json load_provider_schemas();

/// The form of one provider type, which may be unknown.
class ProviderSchema {
 public:
  explicit ProviderSchema(std::string type, const Json& schemas = load_provider_schemas())
      : type_(std::move(type)), schema_(json::at(schemas, type_)) {}

  /// The values' own name, else the type's.
  std::string get_provider_display_name(const Json& values) const;
  std::string get_provider_icon() const;

  /// Throws std::invalid_argument with a text for the user.
  void validate_provider_config(const Json& values) const;
  /// Fills in the defaults and trims the texts.
  Json normalize_provider_config(Json values) const;

 private:
  std::string type_;
  Json schema_;
};

}  // namespace quorvin::core

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "http/response.h"

namespace quorvin::http {

/// Inclusive bounds on an integer.
struct Range {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
};

/// Status 422 with {"detail": [{"loc", "msg", "type"}]}. `location` is an array such as ["query", "limit"].
Error validation_error(const Json& location, std::string_view message, std::string_view type);

/// The named values of one part of a request, read by type. A value that doesn't fit throws validation_error().
///
/// T is std::string, bool, int, std::int64_t, double, Json (anything), Fields (an object), or a std::vector of
/// std::string, std::int64_t, Json or Fields. Numbers and flags may come as texts; nothing becomes a text.
class Fields {
 public:
  Fields(Json values, Json location) : values_(std::move(values)), location_(std::move(location)) {}

  /// None when the field is absent or null.
  template <class T>
  std::optional<T> optional(std::string_view name, const Range& range = {}) const {
    if (json::at(values_, name).is_null()) return std::nullopt;
    return std::optional<T>(std::in_place, required<T>(name, range));
  }

  template <class T>
  T required(std::string_view name, const Range& range = {}) const;

  /// The values as they came.
  const Json& raw() const { return values_; }

 private:
  Json values_;
  Json location_;
};

}  // namespace quorvin::http

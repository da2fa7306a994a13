#pragma once

#include "base/json.h"

namespace quorvin::json {

/// The first of these members that is set, displayed; `fallback` when none is.
inline std::string first_set(const Json& object, std::initializer_list<std::string_view> keys,
                             std::string_view fallback = "") {
  for (const std::string_view key : keys) {
    if (is_set(object, key)) return display(object, key);
  }
  return std::string(fallback);
}

}  // namespace quorvin::json

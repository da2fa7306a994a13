#pragma once

#include <algorithm>

#include "base/json.h"

namespace quorvin::json {

/// The items of an array from `begin` up to `end`, as far as it has them. A negative position counts from its end.
inline Json slice(const Json& array, std::int64_t begin, std::int64_t end) {
  const auto& items = as_array(array).get_ref<const Json::array_t&>();
  const auto place = [&](std::int64_t position) {
    const std::int64_t size = std::ssize(items);
    return items.begin() + std::clamp<std::int64_t>(position < 0 ? position + size : position, 0, size);
  };
  return Json::array_t(place(begin), std::max(place(begin), place(end)));
}

}  // namespace quorvin::json

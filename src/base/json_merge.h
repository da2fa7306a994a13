#pragma once

#include "base/json.h"

namespace quorvin::json {

/// The members of one object, followed by those of another, which win.
inline Json merged(Json object, const Json& more) {
  object.update(as_object(more));
  return object;
}

}  // namespace quorvin::json

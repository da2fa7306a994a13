#pragma once

#include "base/json.h"

namespace quorvin::json {

/// As spaced(), with all but ASCII escaped: such a line means the same in whichever encoding another program reads it.
std::string spaced_ascii(const Json& value);

}  // namespace quorvin::json

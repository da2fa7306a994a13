#pragma once

#include <string_view>

#include "base/json.h"

namespace quorvin::pipeline {

/// One member of the JSON object that a model's answer holds, in a fenced block or amid its prose. Of an array that was
/// cut off, the objects that are whole. Null when there is none.
Json extract_json_field(std::string_view answer, std::string_view field);

}  // namespace quorvin::pipeline

#pragma once

#include <string>
#include <string_view>

namespace quorvin::pipeline {

/// What the initializer is told about a project that is built from nothing, and about one that has its code already.
std::string creation_message(std::string_view user_prompt);
std::string import_message(std::string_view user_prompt);

}  // namespace quorvin::pipeline

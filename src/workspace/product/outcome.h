#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvin::workspace {

/// The text that `operation` returns. When it throws, that is logged, and the text tells the user that `action` failed.
std::string outcome_of(std::string_view action, const std::function<std::string()>& operation);

}  // namespace quorvin::workspace

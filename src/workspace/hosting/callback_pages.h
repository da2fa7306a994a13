#pragma once

#include <string>
#include <string_view>

// What the browser window of an authorisation shows at its end.
namespace quorvin::workspace {

/// It closes its window.
std::string authorised_page(std::string_view platform, std::string_view username);
std::string authorisation_failed_page(std::string_view error);

}  // namespace quorvin::workspace

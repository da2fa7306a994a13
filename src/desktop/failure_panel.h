#pragma once

#include <string>
#include <string_view>

namespace quorvin::desktop {

/// The script that replaces a page's body by the start-up failure panel. Both texts are shown as they are, whatever
/// they hold.
std::string failure_panel_script(std::string_view message, std::string_view log_folder);

}  // namespace quorvin::desktop

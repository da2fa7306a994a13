#pragma once

#include <stop_token>
#include <string>

#include "base/json.h"
#include "os/platform.h"

// These hand something to another program of the user's desktop, and don't wait for it. Each answers {success, ...} and
// never throws.
namespace quorvin::runtime {

Json open_in_vscode(const std::string& path, const std::stop_token& stop, os::Platform platform = os::PLATFORM);

/// A link, or with a leading "/" a page of the application.
Json open_external(std::string_view target);

/// Shows a folder, or the folder of a file, in the file manager.
Json open_path(std::string_view path);

}  // namespace quorvin::runtime

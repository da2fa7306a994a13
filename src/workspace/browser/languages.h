#pragma once

#include <string_view>

#include "os/path.h"

namespace quorvin::workspace {

/// The id by which the web interface's editor knows a file's language.
std::string_view editor_language(const Path& file);

/// The language's name on a preview page.
std::string_view language_label(const Path& file);

}  // namespace quorvin::workspace

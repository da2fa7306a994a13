#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/path.h"

namespace quorvin::workspace {

enum class PreviewKind { markdown, html, code, image, pdf, office, binary };

PreviewKind preview_kind(std::string_view filename);

/// As get_file_path(), but an "attachment" may be that of any chat.
std::optional<Path> find_previewed_file(const Path& project_dir, std::string_view file_type, std::string_view filename);

/// A page of the documentation that is shipped beside the server.
std::optional<Path> find_documentation(std::string_view filename);

/// The Markdown page for a Markdown file, the code page for any other.
std::string text_page(std::string_view filename, const Path& file);

}  // namespace quorvin::workspace

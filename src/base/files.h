#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"
#include "os/path.h"

namespace quorvin::files {

// Unlike their namesakes in std::filesystem these never throw: what can't be examined is not there.
bool exists(const Path& path);
bool is_file(const Path& path);
bool is_folder(const Path& path);

/// A folder's entries, sorted by name; none when it can't be read.
std::vector<Path> list(const Path& folder);
/// Those of them that are folders, or links to one.
std::vector<Path> list_folders(const Path& folder);
/// The files at any depth, sorted. Links to folders are not followed.
std::vector<Path> list_recursively(const Path& folder);

/// The content with malformed UTF-8 repaired. Throws std::system_error.
std::string read_text(const Path& file);
/// The same, but none for a file that is missing or unreadable.
std::optional<std::string> try_read_text(const Path& file);
/// The bytes as they are, or none for a file that is missing or unreadable.
std::optional<std::string> try_read_file(const Path& file);

/// Where `name`, which comes from outside, leads from `base`, with ".." and all links resolved. None when that is
/// neither `base` nor beneath it. The place need not exist.
std::optional<Path> confine(const Path& base, std::string_view name);

/// The longest name, in bytes of UTF-8, that every file system takes; that is never fewer than Windows' UTF-16 units.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

/// Whether a name from outside is that of one entry of a folder: not empty, "." or "..", without "/", "\" or NUL, and
/// no longer than MAX_NAME_BYTES.
bool is_plain_name(std::string_view name);

/// The way from `base` to `path`, with "/" on every system.
std::string relative_name(const Path& path, const Path& base);

}  // namespace quorvin::files

template <>
struct fmt::formatter<quorvin::Path> : formatter<std::string_view> {
  auto format(const quorvin::Path& path, format_context& context) const {
    return formatter<std::string_view>::format(quorvin::to_utf8(path), context);
  }
};

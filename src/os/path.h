#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvin {

namespace fs = std::filesystem;
using Path = fs::path;

/// Texts are UTF-8 and Windows paths are not: anything but an ASCII literal crosses over through these two.
Path to_path(std::string_view utf8);
std::string to_utf8(const Path& path);

namespace os {

Path home_dir();
Path temp_dir();
Path executable_path();

bool is_executable_file(const Path& path);

}  // namespace os
}  // namespace quorvin

#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Zip archives, whole and in memory.
namespace quorvin::zip {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Entry {
  /// UTF-8, with "/" between folders. One that was read may be anything, also absolute or full of "..".
  std::string name;
  std::string content;
  bool executable = false;

  bool operator==(const Entry&) const = default;
};

/// A few kilobytes of archive can unpack to more than the machine holds.
struct Limits {
  std::size_t entries = 100'000;
  std::size_t unpacked_bytes = std::size_t{512} * 1024 * 1024;
};

/// The files in their order. Folders are left out, and a symbolic link is a plain file that holds its target's name.
/// Throws Error for what is no zip archive, is damaged or encrypted, or exceeds the limits.
std::vector<Entry> read(std::string_view archive, const Limits& limits = {});

/// Compresses with deflate. Of entries with the same name the last one stays.
std::string write(const std::vector<Entry>& entries);

}  // namespace quorvin::zip

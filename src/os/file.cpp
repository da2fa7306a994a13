#include "os/file.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "os/platform.h"
#include "os/symbolic_link.h"

namespace quorvin::os {
namespace {

void create_folder_of(const Path& file) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
}

/// Unlike fs::canonical, this also follows a link whose target does not exist yet.
Path link_target(Path path) {
  constexpr int MAX_LINKS = 40;
  for (int links = 0; const auto target = symbolic_link_target(path); ++links) {
    if (links == MAX_LINKS) {
      throw std::system_error(make_error_code(std::errc::too_many_symbolic_link_levels), to_utf8(path));
    }
    path = path.parent_path() / *target;
  }
  return path;
}

/// Removes a file again unless told to keep it.
class Provisional {
 public:
  explicit Provisional(Path path) : path_(std::move(path)) {}
  Provisional(const Provisional&) = delete;
  ~Provisional() {
    std::error_code ignored;
    if (!kept_) fs::remove(path_, ignored);
  }

  void keep() { kept_ = true; }

 private:
  const Path path_;
  bool kept_ = false;
};

Path write_temporary_beside(const Path& target, std::string_view content, Access access) {
  static std::atomic<unsigned> serial;
  for (;;) {
    Path path = target.parent_path() / (".tmp-" + std::to_string(own_pid()) + "-" + std::to_string(++serial));
    if (create_new_file(path, content, access)) return path;
  }
}

}  // namespace

std::string File::read(std::uint64_t offset, std::size_t limit) const {
  // The size is a hint only: a log may grow meanwhile, and the files under /proc claim to be empty.
  constexpr std::size_t SLACK = 4096;
  const std::uint64_t hint = size();
  std::string bytes(std::min<std::uint64_t>(limit, hint - std::min(hint, offset) + SLACK), '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == bytes.size()) bytes.resize(std::min(limit, 2 * filled));
    const std::size_t count = read_some(offset + filled, bytes.data() + filled, bytes.size() - filled);
    if (count == 0) break;
    filled += count;
  }
  bytes.resize(filled);
  return bytes;
}

std::string read_file(const Path& path) {
  return File(path, File::Mode::read).read();
}

void replace_file(const Path& path, std::string_view content, Access access) {
  replace_file_if([] { return true; }, path, content, access);
}

bool replace_file_if(const std::function<bool()>& still_wanted, const Path& path, std::string_view content,
                     Access access) {
  const Path target = link_target(path);
  const fs::file_status old = fs::status(target);
  const bool inherits_mode = fs::exists(old) && PLATFORM != Platform::windows && access != Access::secret;

  const Path temporary = write_temporary_beside(target, content, inherits_mode ? Access::owner_only : access);
  Provisional provisional(temporary);
  if (inherits_mode) fs::permissions(temporary, old.permissions());
  if (!still_wanted()) return false;
  fs::rename(temporary, target);
  provisional.keep();
  return true;
}

bool create_new_file(const Path& path, std::string_view content, Access access) {
  create_folder_of(path);
  std::optional<Provisional> provisional;  // Before the file, so that it is closed by the time it is removed.
  std::optional<File> file;
  try {
    file.emplace(path, File::Mode::create_new, access);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::file_exists) return false;
    throw;
  }
  provisional.emplace(path);
  file->write(content);
  file->sync();
  provisional->keep();
  return true;
}

File open_to_append(const Path& path) {
  // The folder is only looked at when the file can't be opened: most appends go to a file that exists.
  try {
    return {path, File::Mode::append};
  } catch (const std::system_error&) {
    if (!path.has_parent_path() || fs::exists(path.parent_path())) throw;
  }
  create_folder_of(path);
  return {path, File::Mode::append};
}

void append_to_file(const Path& path, std::string_view content) {
  open_to_append(path).write(content);
}

}  // namespace quorvin::os

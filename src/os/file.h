#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os/path.h"

// Every failure here is a std::system_error that names the file.
namespace quorvin::os {

/// Who may read a file.
enum class Access {
  usual,
  owner_only,  ///< When it is created; a file that is replaced keeps the mode it had.
  secret,      ///< Its owner alone, after every write, whatever its mode was before.
};

/// An open file that no child process inherits.
class File {
 public:
  enum class Mode {
    read,
    append,      ///< Created when missing; each write lands whole at the end, whoever else writes or truncates.
    create_new,  ///< Fails with std::errc::file_exists when the name is taken.
  };

  File(const Path& path, Mode mode, Access access = Access::usual);
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  std::uint64_t size() const;
  /// At most `limit` bytes, from `offset` on.
  std::string read(std::uint64_t offset = 0, std::size_t limit = SIZE_MAX) const;
  void write(std::string_view bytes);
  /// Returns once what was written would survive a power cut.
  void sync();
  /// Takes the lock by which processes exclude each other, unless it is held. Closing the file releases it.
  bool try_lock();

 private:
  struct Native;

  std::size_t read_some(std::uint64_t offset, char* buffer, std::size_t size) const;

  std::string name_;
  std::unique_ptr<Native> native_;
};

std::string read_file(const Path& path);

// The writers create missing folders.

/// Readers, and whoever comes after a crash, find the old content or the new. An existing file keeps its mode unless it
/// is a secret, and a symbolic link stays one.
void replace_file(const Path& path, std::string_view content, Access access = Access::usual);

/// replace_file() for a file that other programs write too. `still_wanted` is asked once the new content is on the
/// disk, which takes long, and right before it takes the file's place. When it says no, nothing changes.
bool replace_file_if(const std::function<bool()>& still_wanted, const Path& path, std::string_view content,
                     Access access = Access::usual);

/// Claims a name: false when it is taken.
[[nodiscard]] bool create_new_file(const Path& path, std::string_view content, Access access = Access::usual);

/// A file opened in Mode::append, and its folders made when they are missing.
File open_to_append(const Path& path);
void append_to_file(const Path& path, std::string_view content);

}  // namespace quorvin::os

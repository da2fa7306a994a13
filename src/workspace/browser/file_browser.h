#pragma once

#include <stdexcept>

#include "base/json.h"

namespace quorvin::workspace {

/// A project's folder, for a client that names the paths: none of them leads outside. The JSON results are its replies.
class FileBrowser {
 public:
  /// Every failure; its text is for the user.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  explicit FileBrowser(const Path& project_dir);

  Json tree() const;
  /// With LF line ends; or why the editor can't have it.
  Json content(std::string_view path) const;
  Path existing_file(std::string_view path) const;

  // These write the system's line ends, and create no missing parents.
  Json save(std::string_view path, std::string_view content) const;
  Json create_file(std::string_view path, std::string_view content) const;
  Json create_folder(std::string_view path) const;

  // For a symbolic link, these act on the link.
  Json delete_file(std::string_view path) const;
  Json delete_empty_folder(std::string_view path) const;
  Json rename(std::string_view path, std::string_view new_name) const;

 private:
  Path resolve(std::string_view path) const;
  Path entry_at(std::string_view path) const;
  Path vacant_place(std::string_view path, const char* if_taken) const;

  const Path root_;
};

}  // namespace quorvin::workspace

#pragma once

#include <string_view>

#include "os/path.h"

namespace quorvin {

/// A file in the temporary folder that only its owner can read, for as long as this object lives: the way to hand a
/// child what must not stand on its command line.
class SecretFile {
 public:
  /// Throws std::system_error.
  SecretFile(std::string_view extension, std::string_view content);
  SecretFile(const SecretFile&) = delete;
  ~SecretFile();

  const Path& path() const { return path_; }

 private:
  const Path path_;
};

}  // namespace quorvin

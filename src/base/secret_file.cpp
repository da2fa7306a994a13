#include "base/secret_file.h"

#include "base/crypto.h"
#include "base/files.h"

namespace quorvin {

SecretFile::SecretFile(std::string_view extension, std::string_view content)
    : path_(os::temp_dir() / fmt::format("delvare-cli-{}.{}", random_hex(16), extension)) {
  if (!os::create_new_file(path_, content, os::Access::owner_only)) {
    throw std::system_error(std::make_error_code(std::errc::file_exists), to_utf8(path_));
  }
}

SecretFile::~SecretFile() {
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace quorvin

#include "core/logging/rotating_file.h"

namespace quorvin::core {

void rotate_backups(const Path& file, int backups, BackupNumber place) {
  const auto generation = [&](int age) {
    if (age == 0) return file;
    const std::string number = "." + std::to_string(age);
    if (place == BackupNumber::after_extension) return Path(file) += number;
    return Path(file).replace_extension(number) += file.extension();
  };
  for (int age = backups; age > 0; --age) {
    if (fs::exists(generation(age - 1))) fs::rename(generation(age - 1), generation(age));
  }
}

void RotatingFile::write(std::string_view line) {
  const std::lock_guard lock(mutex_);
  try {
    if (!file_) file_.emplace(path_, os::File::Mode::append);
    if (file_->size() + line.size() >= max_bytes_) {
      file_.reset();
      rotate_backups(path_, backups_);
      file_.emplace(path_, os::File::Mode::append);
    }
    file_->write(line);
  } catch (const std::system_error&) {
    file_.reset();  // The next line tries afresh.
  }
}

}  // namespace quorvin::core

#pragma once

#include <mutex>
#include <optional>

#include "os/file.h"

namespace quorvin::core {

/// x.log.1 or x.1.log
enum class BackupNumber { after_extension, before_extension };

/// Makes x the backup x.1, x.1 the backup x.2 and so on; the oldest is dropped. Throws std::system_error.
void rotate_backups(const Path& file, int backups, BackupNumber place = BackupNumber::after_extension);

/// A log file that is rotated before it reaches its limit. Others may truncate it meanwhile.
class RotatingFile {
 public:
  RotatingFile(Path path, std::uint64_t max_bytes, int backups)
      : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {}

  /// Never throws: there is nowhere left to report that logging failed.
  void write(std::string_view line);

 private:
  const Path path_;
  const std::uint64_t max_bytes_;
  const int backups_;

  std::mutex mutex_;
  std::optional<os::File> file_;
};

}  // namespace quorvin::core

#include "os/file.h"

#include <sys/file.h>
#include <sys/stat.h>

#include "os/native_posix.h"

namespace quorvin::os {

struct File::Native {
  Descriptor descriptor;
};

File::File(const Path& path, Mode mode, Access access) : name_(to_utf8(path)) {
  if (name_.find('\0') != name_.npos) throw std::system_error(make_error_code(std::errc::invalid_argument), name_);
  // Without O_NONBLOCK, opening a named pipe that lies in a project would wait for ever.
  const int flags = mode == Mode::read     ? O_RDONLY | O_NONBLOCK
                    : mode == Mode::append ? O_WRONLY | O_CREAT | O_APPEND
                                           : O_WRONLY | O_CREAT | O_EXCL;
  const mode_t permissions = access == Access::usual ? 0666 : 0600;
  Descriptor descriptor(uninterrupted([&] { return open(path.c_str(), flags | O_CLOEXEC, permissions); }));
  if (!descriptor) throw_last_error(name_);
  native_ = std::make_unique<Native>(Native{std::move(descriptor)});
}

File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

std::uint64_t File::size() const {
  struct stat status {};
  if (fstat(native_->descriptor.get(), &status) != 0) throw_last_error(name_);
  return status.st_size;
}

std::size_t File::read_some(std::uint64_t offset, char* buffer, std::size_t size) const {
  const auto count =
      uninterrupted([&] { return pread(native_->descriptor.get(), buffer, size, static_cast<off_t>(offset)); });
  if (count < 0) throw_last_error(name_);
  return count;
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = uninterrupted([&] { return ::write(native_->descriptor.get(), bytes.data(), bytes.size()); });
    if (count < 0) throw_last_error(name_);
    bytes.remove_prefix(count);
  }
}

void File::sync() {
  // Some network and container file systems can't, which is no reason to refuse the write.
  if (fsync(native_->descriptor.get()) != 0 && errno != EINVAL && errno != ENOTSUP) throw_last_error(name_);
}

bool File::try_lock() {
  if (flock(native_->descriptor.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) throw_last_error(name_);
  return false;
}

}  // namespace quorvin::os

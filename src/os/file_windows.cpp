#include "os/file.h"

#include <algorithm>

#include "os/native_windows.h"

namespace quorvin::os {
namespace {

DWORD portion(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
}

}  // namespace

struct File::Native {
  Handle handle;
};

// Access is left to the folder: what lies in a user's profile is private to that user already.
File::File(const Path& path, Mode mode, Access) : name_(to_utf8(path)) {
  if (name_.find('\0') != name_.npos) throw std::system_error(make_error_code(std::errc::invalid_argument), name_);
  const DWORD rights = GENERIC_READ | (mode == Mode::read     ? 0
                                       : mode == Mode::append ? FILE_APPEND_DATA
                                                              : GENERIC_WRITE);
  const DWORD creation = mode == Mode::read ? OPEN_EXISTING : mode == Mode::append ? OPEN_ALWAYS : CREATE_NEW;
  Handle handle(CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            creation, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) throw_last_error(name_);
  native_ = std::make_unique<Native>(Native{std::move(handle)});
}

File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

std::uint64_t File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_->handle.get(), &size)) throw_last_error(name_);
  return size.QuadPart;
}

std::size_t File::read_some(std::uint64_t offset, char* buffer, std::size_t size) const {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (!ReadFile(native_->handle.get(), buffer, portion(size), &count, &position) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    throw_last_error(name_);
  }
  return count;
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    if (!WriteFile(native_->handle.get(), bytes.data(), portion(bytes.size()), &count, nullptr)) {
      throw_last_error(name_);
    }
    bytes.remove_prefix(count);
  }
}

void File::sync() {
  if (!FlushFileBuffers(native_->handle.get())) throw_last_error(name_);
}

bool File::try_lock() {
  if (LockFile(native_->handle.get(), 0, 0, 1, 0)) return true;
  if (GetLastError() != ERROR_LOCK_VIOLATION) throw_last_error(name_);
  return false;
}

}  // namespace quorvin::os

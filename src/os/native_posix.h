#pragma once

// For the *_posix.cpp files only.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace quorvin::os {

[[noreturn]] inline void throw_last_error(const std::string& subject) {
  throw std::system_error(errno, std::generic_category(), subject);
}

/// Repeats a system call for as long as signals interrupt it.
auto uninterrupted(auto call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int number) : number_(number) {}
  Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Descriptor& operator=(Descriptor other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  ~Descriptor() {
    if (number_ != -1) close(number_);
  }

  int get() const { return number_; }
  explicit operator bool() const { return number_ != -1; }

 private:
  int number_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;

  static Pipe open() {
    int ends[2];
    if (pipe(ends) != 0) throw_last_error("pipe");
    for (const int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
    return {Descriptor(ends[0]), Descriptor(ends[1])};
  }
};

}  // namespace quorvin::os

#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "os/process.h"

namespace quorvin::os {

/// The file that a command runs. Throws std::system_error for a command that can't be started.
Path locate_program(const Command& command, const Environment& environment);

/// The blocking system calls behind Process, which is the class to use.
class Child {
 public:
  static constexpr int OUTPUT = 0;
  static constexpr int ERRORS = 1;

  static std::unique_ptr<Child> spawn(const Path& program, const Command& command, const Environment& environment);
  static void spawn_detached(const Path& program, const Command& command, const Environment& environment);
  virtual ~Child() = default;

  virtual int pid() const = 0;

  /// False when the pipe is broken or abandoned.
  virtual bool write(std::string_view bytes) = 0;
  virtual void close_input() = 0;
  /// 0 when the stream has ended, is abandoned or is no pipe.
  virtual std::size_t read(int stream, std::span<char> buffer) = 0;
  /// Makes every read and write return, now and from now on.
  virtual void abandon_pipes() = 0;

  /// The id stays reserved, and so safe to signal, until reap().
  virtual int wait_for_exit() = 0;
  virtual void reap() = 0;

  virtual void kill_tree() = 0;
  virtual void terminate() = 0;
};

}  // namespace quorvin::os

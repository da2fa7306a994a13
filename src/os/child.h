#pragma once

#include <memory>
#include <set>
#include <span>
#include <string_view>

#include "os/process.h"

namespace quorvin::os {

/// The file that a command runs. Throws std::system_error for a command that can't be started.
Path locate_program(const Command& command, const Environment& environment);

/// The stem of the marks of our trees: our id, a '-' and a random number.
const std::string& own_tree_stem();

/// Kills what carries a mark that is one of the `stems` or begins with one and a '-', with what stems from it, but what
/// carries one of the `spared` marks or has one of the `spared_pids`. Does nothing where marks can't be read.
std::vector<EndedProcess> kill_marked(const std::vector<std::string>& stems, const std::vector<std::string>& spared,
                                      const std::set<int>& spared_pids);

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
  /// What a child that has been reaped left running.
  virtual void kill_leftovers() = 0;
  virtual void terminate() = 0;
};

}  // namespace quorvin::os

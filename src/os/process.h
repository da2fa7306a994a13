#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/environment.h"
#include "os/wait.h"

namespace quorvin::os {

class Child;
class File;

struct Command {
  /// The program first; a bare name is looked up on the child's PATH. No shell reads these.
  std::vector<std::string> args;
  Path cwd;                        ///< Empty: ours.
  std::optional<Environment> env;  ///< None: ours.
  bool piped_input = false;        ///< Otherwise the child reads the null device.
  bool merge_errors = false;       ///< Standard error joins standard output.
  Path output_file;                ///< When given, both outputs are appended to this file and none comes to us.
  /// The child ends also when we die without a word. On Linux it gets SIGTERM once the thread that started it has
  /// ended. On Windows it is killed, with what stems from it but detached programs, once its Process is destroyed or we
  /// are gone. Elsewhere this has no effect.
  bool ends_with_starter = false;
};

/// A running child. It leads its own process group, has no console window, inherits nothing but its three standard
/// streams, and starts with default signal handling. Its pipes are served in the background, so that no order of
/// writing, reading and waiting can deadlock. Every member may be called from any thread.
class Process {
 public:
  /// Throws std::system_error; std::errc::no_such_file_or_directory stands for a missing program or working folder.
  explicit Process(const Command& command);
  /// Kills what is still running or holding the output open.
  ~Process();

  int pid() const;

  /// Queues bytes for standard input. False when that is closed, by us or by the child.
  bool write(std::string_view bytes);
  /// Closes standard input behind what is queued.
  void close_input();

  /// The next line of standard output without its line ending, however long. None at the end of the output or when
  /// the limit is reached first.
  std::optional<std::string> read_line(const WaitLimit& limit = {});
  /// Whatever standard output has brought and has not been read yet.
  std::string take_output();
  /// All of standard error so far.
  std::string error_output() const;
  /// Waits until both outputs have ended; false when the limit is reached first.
  bool wait_for_output_end(const WaitLimit& limit = {});

  /// The exit status, or minus the number of the fatal signal. None while the child runs.
  std::optional<int> exit_code() const;
  std::optional<int> wait(const WaitLimit& limit = {});

  /// Kills the child and what stems from it, also what is in sessions of its own and what has lost its parent, and
  /// ends both outputs. Such an orphan is found on Windows by the child's job, on Linux by a mark in the environment
  /// that it inherited, and on macOS not at all. Does nothing once the child has exited and its outputs have ended:
  /// what it left running then is meant to outlive it.
  void kill_tree();
  /// The same, but once the child has exited this kills what it left running: on Linux what carries its mark, on
  /// Windows what is still in its job.
  void kill_tree_and_leftovers();
  /// Asks the child alone to end: SIGTERM, or on Windows termination with exit code 1.
  void terminate();

 private:
  struct Output {
    std::string bytes;
    std::size_t consumed = 0;
    bool ended = false;
  };

  void feed_input();
  void drain(int stream, Output& output);
  void await_exit();
  void reap_when_over();
  /// False once the child has been reaped.
  bool kill_unreaped_tree();

  const std::unique_ptr<Child> child_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::string input_;
  bool input_closed_;
  Output output_;
  Output errors_;
  std::optional<int> exit_code_;
  bool reaped_ = false;
  bool tree_killed_ = false;

  std::vector<std::jthread> pumps_;
};

struct RunOptions {
  std::optional<std::string> input;
  std::optional<Duration> timeout;
  std::stop_token stop;
  /// Gets each line of standard output as it comes, in place of RunResult::output.
  std::function<void(const std::string&)> on_line;
};

struct RunResult {
  enum class End { exited, timed_out, stopped };

  End end = End::exited;
  int exit_code = -1;
  std::string output;
  std::string errors;

  bool ok() const { return end == End::exited && exit_code == 0; }
  bool timed_out() const { return end == End::timed_out; }
  bool stopped() const { return end == End::stopped; }
};

/// Runs a command to its end; a time-out or a stop kills its tree. Throws as Process does when it can't be started.
RunResult run(Command command, const RunOptions& options = {});

/// Whether a process of that id exists and has not exited.
bool is_process_running(int pid);

struct EndedProcess {
  int pid = 0;
  std::string name;
};

/// What an owner that has gone left running, and was killed.
struct LeftBehind {
  std::string owner;  ///< The name of its note.
  std::vector<EndedProcess> processes;
};

/// Our note in a folder that the programs of one user share, from now until it is destroyed: the system lets go of its
/// lock when we die, however that comes about, so that the others can tell whether we still run. Its name is the stem
/// of the marks that the trees of our children carry.
class OwnerNote {
 public:
  /// Throws std::system_error.
  explicit OwnerNote(Path folder);
  OwnerNote(const OwnerNote&) = delete;
  ~OwnerNote();

  /// Kills what the owners of the other notes left running once they had gone: every process that carries a mark of
  /// theirs, with what stems from it, but what belongs to an owner that still runs. Their notes go too. Finds nothing
  /// on macOS and Windows, where marks are not read.
  std::vector<LeftBehind> kill_what_the_gone_left() const;

 private:
  const Path folder_;
  const std::string name_;
  std::unique_ptr<File> file_;
};

}  // namespace quorvin::os

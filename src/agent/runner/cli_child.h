#pragma once

#include "agent/runner/launch.h"
#include "agent/runner/run_control.h"
#include "base/json.h"
#include "os/process.h"

namespace quorvin::agent {

/// One process of the coding CLI, listed in the PID file and with its RunControl until it is released. Any thread may
/// use it.
class CliChild {
 public:
  /// The longest that anybody waits for a child that has been killed.
  static constexpr Duration KILL_WAIT = 5s;

  /// Its tree is killed at `stop`, on the thread that asks for that. Throws std::system_error.
  CliChild(CliArguments arguments, const Path& cwd, os::Environment environment, RunControl* control,
           const std::stop_token& stop);
  ~CliChild() { release(); }

  int pid() const { return process_.pid(); }
  bool is_alive() const { return !process_.exit_code(); }
  os::Process& process() { return process_; }

  /// One line of the two-way protocol. A failure is only logged: a dead child shows in its output.
  void send(const Json& message);
  /// A text, or an array of content blocks.
  void send_user_message(const Json& content);

  /// Standard error, once a child that is ending has had a moment to finish it.
  std::string last_words(Duration patience = 1s);

  void kill_process_tree();
  /// Whether kill_process_tree() has been called: a child that ended otherwise ended by itself, or by another's hand.
  bool was_killed() const { return killed_; }
  /// Kills what still runs, also what the child left running after it ended, waits for it, and takes it off the lists.
  /// Only the first call does anything.
  void release();

 private:
  enum class Leftovers { spared, killed };

  void kill(Leftovers leftovers);

  struct Killer {
    void operator()() const { child->kill_process_tree(); }

    CliChild* child;
  };

  RunControl* const control_;
  std::optional<CliArguments> arguments_;
  std::once_flag released_;
  std::atomic<bool> killed_ = false;
  os::Process process_;
  std::stop_callback<Killer> on_stop_;
};

}  // namespace quorvin::agent

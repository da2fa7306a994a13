#pragma once

#include "os/process.h"
#include "support/client.h"
#include "support/testing.h"

namespace quorvin::test {

/// The command that starts the sandbox's copy of the server, with these settings on top of the sandbox's.
os::Command server_command(const os::Environment& settings);

/// The real server, running in the sandbox and ready by the time it is constructed.
class ServerProcess : private ReservedPort, public Client {
 public:
  explicit ServerProcess(os::Environment settings = {});
  /// Stops it, and fails the test unless it exits in good order; that is also how a sanitizer's findings show.
  ~ServerProcess();

  using Client::url;

  int pid() const { return process_->pid(); }
  /// Its standard output and error so far.
  std::string output() const;

  /// Sends SIGTERM, and gives the exit code.
  int stop();
  /// Ends it as a crash would, along with its children.
  void kill();
  /// Ends it alone with SIGKILL, as the out-of-memory killer would: its children live on.
  void kill_alone();

 private:
  Path output_file_;
  std::optional<os::Process> process_;
  bool killed_ = false;
};

}  // namespace quorvin::test

#pragma once

#include <map>

#include "agent/runner/runner.h"

namespace quorvin::agent {

/// Hands out runners for one-shot work outside the development pipeline.
class CLIManager {
 public:
  /// A runner that is its holder's alone for as long as it is held.
  using Lease = std::shared_ptr<CLIAgentRunner>;

  explicit CLIManager(const AgentRuntime& runtime);

  /// A new runner in the resource root, where the application's own skills are.
  Lease get_delvare_cli(EventCallback on_event = {}) const;

  /// A runner with the project's provider. Calls with the same key continue one conversation, until that provider
  /// changes, and each waits for the lease before it to end; after a stop it gets a runner that continues nothing.
  Lease get_project_cli(const Path& project_dir, const std::optional<std::string>& key, EventCallback on_event,
                        const std::stop_token& stop);

 private:
  struct Session {
    bool leased = false;
    std::optional<CLIAgentRunner> runner;  ///< Only the holder of the lease touches it.
  };

  /// Null after a stop.
  std::shared_ptr<Session> lease_session(const std::string& key, const std::stop_token& stop);

  const AgentRuntime& runtime_;
  const Path delvare_dir_;

  std::mutex mutex_;
  std::condition_variable_any returned_;
  std::map<std::string, Session> active_sessions_;
};

}  // namespace quorvin::agent

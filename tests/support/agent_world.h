#pragma once

#include <mutex>

#include "agent/runner/conversation.h"
#include "core/usage/usage_db.h"
#include "support/testing.h"

namespace quorvin::test {

/// Collects events from any thread.
class EventLog {
 public:
  agent::EventCallback callback();

  std::vector<Json> events() const;
  std::vector<std::string> types() const;
  /// The data of each event of that type.
  std::vector<Json> data_of(std::string_view type) const;
  [[nodiscard]] bool wait_for(std::string_view type, std::size_t count = 1) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Json> events_;
};

/// A project and the services that runners need, for tests without a server. Retries don't wait.
struct AgentWorld {
  /// For the project, reporting to `log`.
  agent::RunnerOptions options() { return {.project_dir = project.path, .on_event = log.callback()}; }

  core::Project project = sandbox().add_project();
  std::stop_source shutdown;
  core::Config config;
  core::Database database;
  core::Pricing pricing{config, database};
  core::UsageDb usage{database, pricing};
  agent::AgentRuntime runtime{config, pricing, shutdown.get_token(), {0s, 0s, 0s, 0s, 0s}};
  EventLog log;
};

/// Waits for a script to write a process id and a line feed to that file.
int await_pid_in(const Path& file);
/// Waits for that process to end.
[[nodiscard]] bool ends(int pid);

}  // namespace quorvin::test

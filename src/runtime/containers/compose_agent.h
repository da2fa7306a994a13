#pragma once

#include "agent/runner/events.h"
#include "agent/runner/runtime.h"

namespace quorvin::runtime {

/// A view of the verdict with which the coding CLI ends its work.
class ComposeOutcome {
 public:
  explicit ComposeOutcome(Json values) : values_(std::move(values)) {}
  static ComposeOutcome failure(std::string_view error);

  bool success() const { return json::is_set(values_, "success"); }
  std::string error() const { return json::display(values_, "error", "未知错误"); }
  bool running() const { return json::is_set(values_, "running"); }
  Json services() const { return json::array(values_, "services"); }
  /// What keeps the project's own code from running; null when nothing does.
  Json code_issues() const { return json::at(values_, "code_issues"); }

 private:
  Json values_;
};

/// Has the coding CLI write a project's compose file and Dockerfiles, and prove them by building and starting them.
class RuntimeDockerAgent {
 public:
  RuntimeDockerAgent(const agent::AgentRuntime& agents, Path project_dir, Duration first_retry_delay)
      : agents_(agents), project_dir_(std::move(project_dir)), first_retry_delay_(first_retry_delay) {}

  /// Whatever goes wrong in an attempt, and a stop, ends in an unsuccessful outcome.
  ComposeOutcome generate(const Json& allocated_ports, const agent::EventCallback& on_event,
                          const std::stop_token& stop, int max_retries = 3) const;

 private:
  ComposeOutcome extract_outcome(std::string_view answer) const;

  const agent::AgentRuntime& agents_;
  const Path project_dir_;
  const Duration first_retry_delay_;
};

}  // namespace quorvin::runtime

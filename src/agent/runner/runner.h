#pragma once

#include "agent/runner/conversation.h"

namespace quorvin::agent {

/// How a CLI ended that nobody had told to end, before its work was done: it crashed, or another hand killed it.
struct UnexpectedEnd {
  int exit_code = -1;      ///< Or minus the number of the fatal signal.
  std::string last_words;  ///< The end of its standard error.

  std::string message() const;
};

/// Has the coding CLI do a piece of work, on the calling thread:
///
///     CLIAgentRunner runner(runtime, {.project_dir = dir, .on_event = task.on_event(), .agent_type = "coder"});
///     const std::string answer = runner.run({.message = "...", .tools = {"Read"}}, task.stop());
///
/// A run returns all that the model said. A stop kills the CLI with its descendants, and the run returns what was said
/// until then. Passing failures of the model API are retried; others throw CLIAPIError, CliNotFound, CliRefused or
/// std::system_error. One run at a time: each resumes the session of the one before.
class CLIAgentRunner : public Conversation {
 public:
  CLIAgentRunner(const AgentRuntime& runtime, RunnerOptions options) : Conversation(runtime, std::move(options)) {}

  std::string run(const Prompt& prompt, const std::stop_token& stop);

  /// The same, but it survives a pause of its RunControl: the CLI is interrupted, and told to go on afterwards.
  std::string run_persistent(const Prompt& prompt, const std::stop_token& stop);

  /// Whether the last run was cut short, by its token, its RunControl or the server's shutdown.
  bool was_stopped() const { return stopped_; }
  /// Of the last run, which has returned. It is told in an "error" event too.
  const std::optional<UnexpectedEnd>& unexpected_end() const { return unexpected_end_; }

 private:
  class Attempt;

  std::string run_with_retries(CliMode mode, const Prompt& prompt, const std::stop_token& stop);

  std::atomic<bool> stopped_ = false;
  std::optional<UnexpectedEnd> unexpected_end_;
};

}  // namespace quorvin::agent

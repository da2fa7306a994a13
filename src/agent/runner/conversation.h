#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/runner/errors.h"
#include "agent/runner/events.h"
#include "agent/runner/run_control.h"
#include "agent/runner/runtime.h"

namespace quorvin::agent {

class CliChild;

struct RunnerOptions {
  Path project_dir;
  EventCallback on_event;
  RunControl* control = nullptr;  ///< Must outlive the runner.
  std::string agent_type = "unknown";
  std::optional<std::string> provider_instance_id;  ///< None: the globally selected one.
  std::optional<std::string> session_id;            ///< A session of the CLI to resume.
};

struct Prompt {
  std::string system;  ///< Empty: the CLI keeps its own.
  std::string message;
  int max_turns = 50;              ///< Only reported in the turn_start events.
  std::vector<std::string> tools;  ///< Empty: the CLI keeps all of its own.
  bool skip_permissions = true;
};

enum class CliMode { one_shot, persistent, interactive };

/// One conversation with the coding CLI in a project's folder: what CLIAgentRunner and InteractiveSession have in
/// common. Any thread may call these members, also from within the event callback.
class Conversation {
 public:
  Conversation(const Conversation&) = delete;

  const Path& project_dir() const { return project_dir_; }
  const std::optional<std::string>& provider_instance_id() const { return provider_instance_id_; }

  /// None until the CLI has reported one, and again once it has said that it doesn't know it.
  std::optional<std::string> session_id() const;
  /// Of the last run, the sums over its children's results (a one-shot child's tokens: its last result's); for an
  /// interactive session, over its turns. The cost also has what the price list makes of the calls that no result
  /// counted, where a child ended before one.
  std::int64_t tokens_used() const;
  double cost_usd() const;

  bool is_process_alive() const;
  /// Of the current or the last child.
  std::optional<int> pid() const;

  void set_on_event(EventCallback on_event);
  /// Callers may send events of their own this way too.
  void emit(std::string_view type, Json data = {}) const;

 protected:
  /// Also labels the trace context with the agent type, and brings the project's platform skills up to date.
  Conversation(const AgentRuntime& runtime, RunnerOptions options);
  ~Conversation() = default;

  /// The child becomes the current one. It is killed at `stop`.
  std::shared_ptr<CliChild> start_child(const Path& cli, CliMode mode, const Prompt& prompt,
                                        const std::stop_token& stop);
  std::shared_ptr<CliChild> child() const;
  void announce(const CliChild& child) const;
  void send_control_request(CliChild& child, std::string_view subtype);
  /// Drops the session id when these words of the CLI say that it doesn't know it.
  bool forget_unknown_session(std::string_view errors);
  void set_totals(std::int64_t tokens, double cost);

  const AgentRuntime& runtime_;
  RunControl* const control_;

 private:
  friend class StreamParser;

  void adopt_session(const std::string& id);
  /// {model, provider, agent_type}
  Json metadata() const;

  const Path project_dir_;
  const std::string agent_type_;
  const std::optional<std::string> provider_instance_id_;
  std::atomic<int> request_counter_ = 0;

  mutable std::mutex mutex_;
  std::shared_ptr<const EventCallback> on_event_;
  std::optional<std::string> session_id_;
  std::int64_t tokens_used_ = 0;
  double cost_usd_ = 0;
  std::shared_ptr<CliChild> child_;
};

}  // namespace quorvin::agent

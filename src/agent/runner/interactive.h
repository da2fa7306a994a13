#pragma once

#include <thread>

#include "agent/runner/conversation.h"

namespace quorvin::agent {

/// What the model has said and done in one turn.
struct TurnProgress {
  std::string text;
  Json tool_calls = Json::array();  ///< [{name, input}], each with its "result" once that has come.
};

/// What leaves a session without the turn_complete that it may owe.
enum class SessionBreak {
  turn_failed,  ///< The error event just before ended the turn; not every one does. The session stays.
  child_died,
  child_stopped,
};

/// One CLI process that stays for all the messages of a chat. Each message is a turn, which ends with a turn_complete
/// or an error event. Events come on the session's own thread, where it must not be started, stopped or destroyed;
/// apart from that, any thread may call anything.
class InteractiveSession : public Conversation {
 public:
  static constexpr const char* NO_LIVE_CHILD = "交互式进程未启动或已退出";

  InteractiveSession(const AgentRuntime& runtime, RunnerOptions options) : Conversation(runtime, std::move(options)) {}
  ~InteractiveSession();

  /// Only before the start. It is called like the event callback, and must not throw.
  void set_on_break(std::function<void(SessionBreak)> on_break) { on_break_ = std::move(on_break); }

  /// Does nothing while a child lives. Throws CliNotFound or std::system_error.
  void start_interactive(std::string system_prompt, std::vector<std::string> tools = {}, bool skip_permissions = true);
  /// Kills the child, and returns the session id with which a later session resumes the conversation.
  std::optional<std::string> stop_interactive();

  // A message is a text or an array of content blocks. Without a live child these two throw std::runtime_error, or
  // the CliRefused that ended the child.

  void send_message_nowait(const Json& message);
  /// Returns the turn's text, or throws its CLIAPIError. At the limit it returns the text so far, and the turn goes on.
  std::string send_interactive_message(const Json& message, const WaitLimit& limit = 300s);

  // Without a live child these two do nothing. They wait up to 10 s for the interrupted turn's last event to have been
  // handled, so hold no lock that the event callback takes.

  void cancel_interactive(const std::stop_token& stop = {});
  /// Calls `between_turns` after that wait. False when no child was left to take the message.
  bool interrupt_and_send(const Json& message, const std::stop_token& stop = {},
                          const std::function<void()>& between_turns = {});

  /// Whether the child lives and its last turn has not ended; so also before the first one.
  bool is_processing() const;

  /// Calls `look` between two events, with all of the turn that the events so far have told (none unless processing):
  /// a client that is caught up and bound in there misses nothing and gets nothing twice. Hold no lock that the event
  /// callback takes.
  void between_events(const std::function<void(const std::optional<TurnProgress>&)>& look) const;

  /// Whether the child ended because the CLI no longer knows the session: a stored id should then be dropped too.
  bool session_was_lost() const { return session_lost_; }

  /// What a message is told that finds no child to take it: NO_LIVE_CHILD, unless the CLI said why it wouldn't run.
  std::string why_no_child() const;

 private:
  class Reader;

  std::shared_ptr<CliChild> live_child() const;
  std::shared_ptr<CliChild> require_child();
  void begin_turn(CliChild& child, const Json& message);
  void interrupt(CliChild& child, const std::stop_token& stop);

  std::function<void(SessionBreak)> on_break_;
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> session_lost_ = false;
  std::mutex start_mutex_;
  mutable std::recursive_mutex event_mutex_;  ///< Held while one message of the CLI becomes events.

  mutable std::mutex turn_mutex_;
  std::condition_variable_any changed_;
  TurnProgress turn_;
  std::string completed_text_;
  std::optional<CLIAPIError> error_;
  std::optional<CliRefused> refusal_;  ///< Why the last child gave up, when it said so.
  std::uint64_t turns_begun_ = 0;
  bool turn_done_ = false;
  bool reading_ = false;

  std::jthread reader_;
};

}  // namespace quorvin::agent

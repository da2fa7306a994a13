#pragma once

#include <map>
#include <vector>

#include "agent/runner/interactive.h"
#include "chat/windows/window.h"
#include "core/background.h"

namespace quorvin::chat {

using Session = agent::InteractiveSession;

/// Follows the sessions of one window, on their own threads. It must not keep a session alive, nor throw.
class SessionListener {
 public:
  virtual ~SessionListener() = default;

  virtual std::string system_prompt() const = 0;
  virtual void on_event(const Session& session, const Json& event) = 0;
  virtual void on_break(const Session& session, agent::SessionBreak cause) = 0;
};

/// Keeps a CLI session for each chat window that is in use. A window outlives its session: the next message starts
/// another, which resumes the conversation. Safe to use from any thread but a session's own.
class WindowManager {
 public:
  static constexpr Duration IDLE_TIMEOUT = 1800s;
  /// Live sessions for each module of a project.
  static constexpr int MAX_ACTIVE_WINDOWS = 3;

  explicit WindowManager(const agent::AgentRuntime& agents, Duration idle_timeout = IDLE_TIMEOUT)
      : agents_(agents), idle_timeout_(idle_timeout) {}

  /// {"windows", "active_window_id"} as stored, but with the windows marked whose session lives.
  Json list_windows(const Chat& chat) const;
  /// Stops its session, and removes its record and its conversation.
  void delete_window(const Window& window);

  /// Whether one of that chat's sessions is in the middle of a turn.
  bool is_processing(std::string_view project_id, std::string_view module) const;
  /// For diagnostics: a row for each window of every project under the home and the temporary folder. That search may
  /// take long.
  Json snapshot_windows(const std::stop_token& stop = {}) const;

  /// The window's live session, or null.
  std::shared_ptr<Session> get_runner(const Window& window);
  /// The same, but one that talks to another provider than the project now has is stopped.
  std::shared_ptr<Session> get_current_runner(const Window& window);

  /// Begins a turn, in a new session for `listener` when the window has none; `before_writing` is called once there is
  /// one. Returns the title when the window got that from the message. Only one at a time for each window.
  std::optional<std::string> send_message_nowait(const Window& window, const Json& message,
                                                 const std::shared_ptr<SessionListener>& listener,
                                                 const std::function<void(const Session&)>& before_writing);
  /// Interrupts the running turn and waits for its end. The session stays.
  void cancel_message(const Window& window, const std::stop_token& stop);

  /// Appends a reply to the conversation. Its `extras` are only remembered until the server ends.
  void save_reply(const Window& window, Json reply, Json extras);
  /// The conversation, with the members of each reply's extras.
  Json history_with_extras(const Window& window) const;

  /// Stops all sessions.
  void shutdown();

 private:
  struct Live {
    Window window;
    std::shared_ptr<Session> session;
  };

  std::shared_ptr<Session> activate_window(const Window& window, const std::shared_ptr<SessionListener>& listener);
  std::shared_ptr<Session> make_session(const Window& window, const std::shared_ptr<SessionListener>& listener) const;
  /// Returns the session that had to make room.
  std::optional<Live> admit(Live newcomer);
  void evict(const Live& live);
  void deactivate_window(const Window& window);
  void arm_idle_timer(const Window& window);
  void suspend_idle(const Window& window, const std::stop_token& timer);
  std::optional<std::string> provider_of(const Window& window) const;

  std::vector<Live> live_sessions() const;
  std::shared_ptr<Session> find_session(const Window& window) const;
  void drop(const std::shared_ptr<Session>& session);
  /// Under the mutex; also ends the idle timer. Let go of the result after it: a session's end waits for its thread.
  std::shared_ptr<Session> take_session(const Window& window);

  const agent::AgentRuntime& agents_;
  const Duration idle_timeout_;

  mutable std::mutex mutex_;
  std::map<Window, std::map<std::string, Json>> extras_;  ///< By message id.
  std::map<Window, std::stop_source> idle_timers_;
  std::vector<Live> runners_;  ///< The oldest first.

  core::BackgroundTasks background_;
};

}  // namespace quorvin::chat

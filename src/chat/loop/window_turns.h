#pragma once

#include "chat/loop/job_queue.h"
#include "chat/loop/product_chat.h"

namespace quorvin::chat {

/// {type, data}
Json make_frame(std::string_view type, Json data);

/// The turns of one window, whichever connections come and go: takes the user's messages to its session, and the
/// session's events to the socket that last followed or spoke to it. Every "agent_start" gets its "agent_end".
class WindowTurns : public SessionListener, public std::enable_shared_from_this<WindowTurns> {
 public:
  WindowTurns(const ChatServices& services, Window window, ChatModule module, core::BackgroundTasks& threads);

  /// Sends the history and what there is of a running turn, and from then on all that follows.
  void follow(const http::SocketPtr& socket);

  // These two return at once, and take effect in the order they were called.

  /// Interrupts the turn that is running.
  void send(Json message, const http::SocketPtr& socket);
  void cancel();

  /// Returns once no message is on its way any more.
  void abandon(const std::stop_token& stop) { jobs_.abandon(stop); }

  std::string system_prompt() const override { return module_.system_prompt(window_.chat.project_dir); }
  void on_event(const Session& session, const Json& event) override;
  void on_break(const Session& session, agent::SessionBreak cause) override;

 private:
  void deliver(const Json& message, const std::stop_token& stop);
  void prepare_product_turn(const std::stop_token& stop);
  bool is_busy() const;
  void open_turn(const Session& session, bool interleaved);
  void record_usage(const Json& event) const;

  // Under the mutex.
  void complete_turn(const Session& session, const Json& turn);
  void close_turn();
  void push(const Json& frame) const;
  void announce(std::string_view type, const Json& more = Json::object()) const;

  const ChatServices services_;
  const Window window_;
  const ChatModule module_;

  mutable std::mutex mutex_;  ///< A session takes it under its own event lock.
  std::weak_ptr<http::WebSocket> socket_;
  const Session* answering_ = nullptr;  ///< Set from "agent_start" to "agent_end"; only compared.
  int pending_ = 0;                     ///< The messages whose reply the client still waits for.
  Json stats_;
  std::optional<DocsWatch> docs_;

  JobQueue jobs_;
};

}  // namespace quorvin::chat

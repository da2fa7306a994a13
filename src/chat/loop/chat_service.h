#pragma once

#include "chat/windows/window_manager.h"
#include "core/usage/usage_db.h"
#include "http/websocket.h"

namespace quorvin::workspace {
class DesignMatcher;
}

namespace quorvin::chat {

class WindowTurns;

struct ChatModule {
  std::string name;
  /// Asked whenever a window needs a new CLI session.
  std::function<std::string(const Path& project_dir)> system_prompt;
};

/// What the chats need of the server.
struct ChatServices {
  WindowManager& windows;
  const core::ProjectRegistry& registry;
  core::UsageDb& usage;
  const workspace::DesignMatcher& designs;
};

/// The server's side of the chat sockets, for every module. Safe to use from any thread.
class ChatService {
 public:
  explicit ChatService(const ChatServices& services) : services_(services) {}

  /// Serves one socket from its first frame, the project's lookup included, until the client leaves. The turns that it
  /// began go on without it.
  void run_window_ws_loop(const std::string& project_id, const ChatModule& module, const http::SocketPtr& socket,
                          const std::stop_token& stop);

  /// Gives up the messages that are still on their way, and stops all sessions.
  void shutdown();

 private:
  class Connection;

  std::shared_ptr<WindowTurns> turns_of(const Window& window, const ChatModule& module);
  void forget(const Window& window);

  const ChatServices services_;

  std::mutex mutex_;
  std::map<Window, std::shared_ptr<WindowTurns>> turns_;

  core::BackgroundTasks senders_;
};

}  // namespace quorvin::chat

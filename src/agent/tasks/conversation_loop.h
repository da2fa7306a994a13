#pragma once

#include "agent/tasks/task_registry.h"

namespace quorvin::agent {

struct ConversationHandlers {
  /// Gets each frame that comes while the slot is free, and starts its work through run_background_task.
  std::function<void(const Json& frame)> on_message;
  /// Called once the work has been cancelled.
  std::function<void(const std::string& action)> on_cancel;
  std::vector<std::string> cancel_actions = {"cancel"};
  Replay replay = Replay::yes;
};

/// Serves a socket that starts, follows and cancels one slot's work, until the client leaves; the work goes on without
/// it. A frame that is no JSON object, or a handler that throws, ends the loop with an error frame.
void run_conversation_loop(CLITaskManager& tasks, const TaskKey& key, const http::SocketPtr& socket,
                           const ConversationHandlers& handlers, const std::stop_token& stop);

}  // namespace quorvin::agent

#include "agent/tasks/conversation_loop.h"

#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.services.cli_task_manager");

void dispatch(CLITaskManager& tasks, const TaskKey& key, const Json& frame, const ConversationHandlers& handlers) {
  if (!frame.is_object()) throw std::invalid_argument("消息必须是 JSON 对象");

  if (const std::string action = json::text(frame, "action"); text::is_one_of(action, handlers.cancel_actions)) {
    logger.info("[{}] 收到取消命令({}): project_id={}", key.type, action, key.owner);
    tasks.cancel_task(key);
    if (handlers.on_cancel) handlers.on_cancel(action);
    return;
  }
  if (tasks.has_running_task(key)) {
    if (!text::is_one_of(key.type, {"product", "assistant"})) {
      return logger.warning("[{}] 任务正在运行，忽略新消息: project_id={}", key.type, key.owner);
    }
    logger.info("[{}] 任务正在运行，分发 interleaved 消息: project_id={}", key.type, key.owner);
  }
  handlers.on_message(frame);
}

}  // namespace

void run_conversation_loop(CLITaskManager& tasks, const TaskKey& key, const http::SocketPtr& socket,
                           const ConversationHandlers& handlers, const std::stop_token& stop) {
  tasks.attach_websocket(key, socket, handlers.replay);
  try {
    while (const auto frame = socket->receive(stop)) dispatch(tasks, key, json::parse(*frame), handlers);
    logger.info("[{}] WebSocket 断开: project_id={}", key.type, key.owner);
    tasks.detach_websocket(key, socket);
  } catch (const std::exception& error) {
    logger.error("[{}] WebSocket 错误: {}", key.type, error.what());
    tasks.detach_websocket(key, socket);
    socket->send({{"type", "error"}, {"data", error.what()}});
  }
}

}  // namespace quorvin::agent

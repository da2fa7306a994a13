#include "api/websockets.h"

#include "chat/prompts.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "workspace/product/chat_prompt.h"

namespace quorvin::api {
namespace {

constexpr core::Logger logger("backend.api.websockets");

void stream_development_events(pipeline::EventBus& bus, const http::Request& request, http::WebSocket& socket) {
  const std::string project_id = request.param("project_id");
  const core::ContextScope context;
  core::current_context().project_id = project_id;

  const auto subscription = bus.add_listener(project_id, [&](const std::string& frame) { socket.send_text(frame); });
  // What the client sends means nothing; this only waits for it to leave.
  while (socket.receive(request.stop)) continue;
  logger.debug("dev event WebSocket disconnected: project_id={}", project_id);
}

}  // namespace

http::SocketHandler chat_socket(chat::ChatService& chats, chat::ChatModule module) {
  return [&chats, module = std::move(module)](const http::Request& request, const http::SocketPtr& socket) {
    chats.run_window_ws_loop(request.param("project_id"), module, socket, request.stop);
  };
}

void mount_websockets(http::RouteGroup router, chat::ChatService& chats, pipeline::EventBus& bus) {
  router.websocket("/ws/product/{project_id}",
                   chat_socket(chats, {chat::PRODUCT_MODULE, workspace::build_product_system_prompt}));
  router.websocket("/ws/assistant/{project_id}",
                   chat_socket(chats, {chat::ASSISTANT_MODULE, chat::build_assistant_system_prompt}));
  router.websocket("/ws/testing-chat/{project_id}",
                   chat_socket(chats, {chat::TESTING_MODULE, chat::build_testing_chat_system_prompt}));
  router.websocket("/ws/{project_id}", [&](const http::Request& request, const http::SocketPtr& socket) {
    stream_development_events(bus, request, *socket);
  });
}

}  // namespace quorvin::api

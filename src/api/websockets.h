#pragma once

#include "chat/loop/chat_service.h"
#include "http/router.h"
#include "pipeline/orchestration/event_bus.h"

namespace quorvin::api {

/// Serves a chat module at the path's {project_id}.
http::SocketHandler chat_socket(chat::ChatService& chats, chat::ChatModule module);

void mount_websockets(http::RouteGroup router, chat::ChatService& chats, pipeline::EventBus& bus);

}  // namespace quorvin::api

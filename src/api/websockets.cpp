#include "api/websockets.h"

#include "core/logging/logger.h"
#include "core/logging/trace_context.h"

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

void mount_websockets(http::RouteGroup router, pipeline::EventBus& bus) {
  router.websocket("/ws/{project_id}", [&](const http::Request& request, const http::SocketPtr& socket) {
    stream_development_events(bus, request, *socket);
  });
}

}  // namespace quorvin::api

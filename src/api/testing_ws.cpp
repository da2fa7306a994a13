#include "api/testing_ws.h"

#include "agent/tasks/conversation_loop.h"
#include "quality/testing/runs/test_execution.h"

namespace quorvin::api {

void mount_testing_ws(http::RouteGroup router, const core::ProjectRegistry& registry, agent::CLITaskManager& tasks) {
  router.websocket("/ws/testing/{project_id}", [&](const http::Request& request, const http::SocketPtr& socket) {
    const std::string project_id = request.param("project_id");
    const auto on_message = [&](const Json& frame) {
      if (json::text(frame, "action") != "run_tests") return;
      const auto project = registry.get_project(project_id);
      if (!project) return quality::send_test_error(*socket, "项目不存在");
      quality::start_test_run(tasks, *project, json::display(frame, "target", "all"), socket);
    };
    const auto on_cancel = [&](const std::string&) {
      socket->send({{"type", "test_stopped"}, {"data", Json::object()}});
    };
    agent::run_conversation_loop(tasks, {project_id, agent::TESTING_TASK}, socket,
                                 {.on_message = on_message,
                                  .on_cancel = on_cancel,
                                  .cancel_actions = {"cancel", "stop"},
                                  .replay = agent::Replay::no},
                                 request.stop);
  });
}

}  // namespace quorvin::api

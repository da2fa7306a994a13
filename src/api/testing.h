#pragma once

#include "agent/tasks/task_registry.h"
#include "chat/windows/window_manager.h"
#include "http/router.h"

namespace quorvin::api {

void mount_testing(http::RouteGroup router, const core::ProjectRegistry& registry, agent::CLITaskManager& tasks,
                   chat::WindowManager& windows);

}  // namespace quorvin::api

#pragma once

#include "agent/tasks/task_registry.h"
#include "core/projects/registry.h"
#include "http/router.h"

namespace quorvin::api {

void mount_testing(http::RouteGroup router, const core::ProjectRegistry& registry, agent::CLITaskManager& tasks);

}  // namespace quorvin::api

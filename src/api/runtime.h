#pragma once

#include "http/router.h"
#include "runtime/containers/runtime_tasks.h"

namespace quorvin::api {

void mount_runtime(http::RouteGroup router, const core::ProjectRegistry& registry,
                   runtime::ContainerRuntime& containers, const runtime::RuntimeTasks& tasks);

void mount_runtime_socket(http::RouteGroup router, runtime::RuntimeTasks& tasks);

}  // namespace quorvin::api

#pragma once

#include "core/projects/registry.h"
#include "http/router.h"

namespace quorvin::api {

void mount_project_logs(http::RouteGroup router, const core::ProjectRegistry& registry);
void mount_global_logs(http::RouteGroup router);

}  // namespace quorvin::api

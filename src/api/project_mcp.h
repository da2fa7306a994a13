#pragma once

#include "core/projects/registry.h"
#include "core/settings/deployment.h"
#include "http/router.h"

namespace quorvin::api {

void mount_project_mcp(http::RouteGroup router, const core::ProjectRegistry& registry,
                       const core::Deployment& deployment);

}  // namespace quorvin::api

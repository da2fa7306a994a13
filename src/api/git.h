#pragma once

#include "core/projects/registry.h"
#include "http/router.h"
#include "workspace/git/service.h"

namespace quorvin::api {

void mount_git(http::RouteGroup router, const core::ProjectRegistry& registry, const workspace::GitService& git);

}  // namespace quorvin::api

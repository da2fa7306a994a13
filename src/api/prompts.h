#pragma once

#include "core/projects/registry.h"
#include "http/router.h"

namespace quorvin::api {

void mount_prompts(http::RouteGroup router, const core::ProjectRegistry& registry);

}  // namespace quorvin::api

#pragma once

#include "core/projects/registry.h"
#include "http/router.h"
#include "pipeline/orchestration/event_bus.h"

namespace quorvin::api {

void mount_features(http::RouteGroup router, const core::ProjectRegistry& registry, pipeline::EventBus& bus);

}  // namespace quorvin::api

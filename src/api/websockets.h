#pragma once

#include "http/router.h"
#include "pipeline/orchestration/event_bus.h"

namespace quorvin::api {

void mount_websockets(http::RouteGroup router, pipeline::EventBus& bus);

}  // namespace quorvin::api

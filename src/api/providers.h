#pragma once

#include "core/settings/config.h"
#include "http/router.h"

namespace quorvin::api {

void mount_providers(http::RouteGroup router, core::Config& config);

}  // namespace quorvin::api

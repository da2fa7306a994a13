#pragma once

#include "core/settings/config.h"
#include "core/settings/deployment.h"
#include "http/router.h"

namespace quorvin::api {

void mount_config(http::RouteGroup router, core::Config& config, const core::Deployment& deployment);

}  // namespace quorvin::api

#pragma once

#include "core/pricing/pricing.h"
#include "core/settings/config.h"
#include "core/settings/deployment.h"
#include "http/router.h"

namespace quorvin::api {

void mount_config(http::RouteGroup router, core::Config& config, core::Pricing& pricing,
                  const core::Deployment& deployment);

}  // namespace quorvin::api

#pragma once

#include "core/usage/usage_db.h"
#include "http/router.h"

namespace quorvin::api {

void mount_analytics(http::RouteGroup router, core::UsageDb& usage);

}  // namespace quorvin::api

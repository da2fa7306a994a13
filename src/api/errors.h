#pragma once

#include "core/projects/error_store.h"
#include "http/router.h"

namespace quorvin::api {

void mount_errors(http::RouteGroup router, core::ErrorStore& errors);

}  // namespace quorvin::api

#pragma once

#include "http/router.h"
#include "projects/diagnostics/diagnostics.h"

namespace quorvin::api {

void mount_diagnostics(http::RouteGroup router, const projects::Diagnostics& diagnostics);

}  // namespace quorvin::api

#pragma once

#include "http/router.h"

namespace quorvin::server {

/// Serves the single-page application in `folder` for every GET that no other route takes.
void mount_web_interface(http::RouteGroup router, const Path& folder);

}  // namespace quorvin::server

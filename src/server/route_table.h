#pragma once

#include "http/router.h"

namespace quorvin::server {

struct Services;

/// Mounts the routers of the API. Their order decides between routes that fit a request equally well.
void mount_api(http::Router& router, Services& services);

}  // namespace quorvin::server

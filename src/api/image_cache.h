#pragma once

#include "http/router.h"

namespace quorvin::api {

void mount_image_cache(http::RouteGroup router);

}  // namespace quorvin::api

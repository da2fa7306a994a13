#pragma once

#include "http/router.h"

namespace quorvin::api {

void mount_system(http::RouteGroup router);

}  // namespace quorvin::api

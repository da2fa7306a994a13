#pragma once

#include "core/cloud/account.h"
#include "http/router.h"

namespace quorvin::api {

void mount_auth(http::RouteGroup router, const core::CloudAccount& account);

}  // namespace quorvin::api

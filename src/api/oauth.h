#pragma once

#include "http/router.h"
#include "workspace/hosting/accounts.h"

namespace quorvin::api {

void mount_oauth(http::RouteGroup router, workspace::HostingAccounts& accounts);

}  // namespace quorvin::api

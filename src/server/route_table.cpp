#include "server/route_table.h"

#include "api/config.h"
#include "server/services.h"

namespace quorvin::server {

void mount_api(http::Router& router, Services& services) {
  api::mount_config(router.under("/api"), services.config, services.deployment);
}

}  // namespace quorvin::server

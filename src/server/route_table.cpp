#include "server/route_table.h"

#include "api/analytics.h"
#include "api/config.h"
#include "api/providers.h"
#include "api/websockets.h"
#include "server/services.h"

namespace quorvin::server {

void mount_api(http::Router& router, Services& services) {
  api::mount_analytics(router.under("/api/analytics"), services.usage);
  api::mount_providers(router.under("/api"), services.config);
  api::mount_config(router.under("/api"), services.config, services.pricing, services.deployment);
  api::mount_websockets(router.under(""), services.event_bus);
}

}  // namespace quorvin::server

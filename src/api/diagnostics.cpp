#include "api/diagnostics.h"

namespace quorvin::api {

void mount_diagnostics(http::RouteGroup router, const projects::Diagnostics& diagnostics) {
  router.get("/diagnostics", [&](const http::Request& request) { return diagnostics.get_diagnostics(request.stop); });
  router.get("/processes", [&](const http::Request& request) { return diagnostics.get_processes(request.stop); });
  router.post("/diagnostics/export",
              [&](const http::Request& request) { return diagnostics.export_diagnostics(request.stop); });
}

}  // namespace quorvin::api

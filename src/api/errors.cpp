#include "api/errors.h"

namespace quorvin::api {

void mount_errors(http::RouteGroup router, core::ErrorStore& errors) {
  router.get("/{project_id}/errors", [&](const http::Request& request) {
    return Json{{"errors", errors.get_errors(request.param("project_id"))}};
  });
  router.del("/{project_id}/errors", [&](const http::Request& request) {
    errors.clear_errors(request.param("project_id"));
    return Json{{"ok", true}};
  });
}

}  // namespace quorvin::api

#include "api/project_control.h"

namespace quorvin::api {

using http::Request;

void mount_project_control(http::RouteGroup router, projects::ProjectControl& control) {
  router.post("/{project_id}/pause",
              [&](const Request& request) { return control.pause_project(request.param("project_id")); });

  router.post("/{project_id}/stop",
              [&](const Request& request) { return control.stop_project(request.param("project_id")); });

  router.post("/{project_id}/delete", [&](const Request& request) {
    const bool delete_files = request.query<bool>("delete_files").value_or(false);
    return control.delete_project(request.param("project_id"), delete_files, request.stop);
  });

  router.post("/{project_id}/restart", [&](const Request& request) {
    return control.restart_project(request.param("project_id"), request.stop);
  });

  router.post("/{project_id}/resume",
              [&](const Request& request) { return control.resume_project(request.param("project_id")); });

  router.post("/{project_id}/ports/reconcile",
              [&](const Request& request) { return control.reconcile_ports(request.param("project_id")); });

  router.post("/{project_id}/ports/reallocate",
              [&](const Request& request) { return control.reallocate_ports(request.param("project_id")); });
}

}  // namespace quorvin::api

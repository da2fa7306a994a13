#pragma once

#include "http/router.h"
#include "projects/project_control.h"

namespace quorvin::api {

void mount_project_control(http::RouteGroup router, projects::ProjectControl& control);

}  // namespace quorvin::api

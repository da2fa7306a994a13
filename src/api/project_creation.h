#pragma once

#include "http/router.h"
#include "projects/project_creation.h"

namespace quorvin::api {

void mount_project_creation(http::RouteGroup router, const core::ProjectRegistry& registry,
                            projects::ProjectCreation& creation);

}  // namespace quorvin::api

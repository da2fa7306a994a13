#pragma once

#include "core/projects/registry.h"
#include "http/router.h"

namespace quorvin::api {

/// The part of the testing router that serves the cases, their scripts and the plans.
void mount_testing_cases(http::RouteGroup router, const core::ProjectRegistry& registry);

}  // namespace quorvin::api

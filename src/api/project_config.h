#pragma once

#include "core/projects/registry.h"
#include "http/router.h"
#include "pipeline/orchestration/orchestrator.h"

namespace quorvin::api {

void mount_project_config(http::RouteGroup router, const core::ProjectRegistry& registry, const core::Config& config,
                          pipeline::Orchestrator& orchestrator);

}  // namespace quorvin::api

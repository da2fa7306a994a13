#pragma once

#include "core/projects/registry.h"
#include "core/settings/config.h"
#include "core/settings/deployment.h"

namespace quorvin::server {

/// Every long-lived service, each after those that it uses, and so destroyed before them.
struct Services {
  const core::Deployment deployment = core::Deployment::from_environment();
  core::Config config;
  core::ProjectRegistry registry;
};

}  // namespace quorvin::server

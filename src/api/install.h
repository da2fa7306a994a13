#pragma once

#include "http/router.h"
#include "runtime/install/install_service.h"

namespace quorvin::api {

void mount_install(http::RouteGroup router, runtime::InstallService& installs);
void mount_install_socket(http::RouteGroup router, runtime::InstallService& installs, agent::CLITaskManager& tasks);

}  // namespace quorvin::api

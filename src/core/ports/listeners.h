#pragma once

#include <optional>
#include <stop_token>

#include "os/platform.h"

// Who holds a port, as the system's own tools tell it. These never throw.
namespace quorvin::core {

/// The process that listens on the TCP port.
std::optional<int> get_port_pid(int port, const std::stop_token& stop = {}, os::Platform platform = os::PLATFORM);

/// Whether the process belongs to the container tool.
bool is_docker_pid(int pid, const std::stop_token& stop = {}, os::Platform platform = os::PLATFORM);

}  // namespace quorvin::core

#pragma once

#include "runtime/containers/docker.h"

namespace quorvin::runtime {

/// Launches the daemon unless it answers, and then asks it up to 60 times, every `poll`. One that doesn't come up is no
/// failure here: the next command says so in the tool's own words.
void ensure_docker_running(const Docker& docker, Duration poll, const std::stop_token& stop,
                           os::Platform platform = os::PLATFORM);

}  // namespace quorvin::runtime

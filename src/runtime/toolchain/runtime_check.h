#pragma once

#include "runtime/toolchain/probes.h"

namespace quorvin::runtime {

/// Probes afresh whether this machine has what Quorvin needs, which takes as long as the slowest probe. After a stop
/// the report means nothing.
RuntimeCheckReport get_runtime_check(const std::stop_token& stop, os::Platform platform = os::PLATFORM,
                                     const ProbeTimeouts& timeouts = {});

}  // namespace quorvin::runtime

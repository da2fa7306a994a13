#pragma once

#include "runtime/toolchain/probes.h"

namespace quorvin::runtime {

struct DependencyDefinition {
  Dependency dependency;
  ProbeResult (Probes::*probe)() const;
};

/// In the report's order. Only Linux's hints depend on the package manager.
std::vector<DependencyDefinition> dependency_definitions(os::Platform platform,
                                                         const std::optional<std::string>& package_manager);

}  // namespace quorvin::runtime

#include "runtime/toolchain/runtime_check.h"

#include "core/side_by_side.h"
#include "runtime/toolchain/dependencies.h"

namespace quorvin::runtime {

RuntimeCheckReport get_runtime_check(const std::stop_token& stop, os::Platform platform,
                                     const ProbeTimeouts& timeouts) {
  const Toolbox tools(platform, stop);
  const Probes probes(tools, timeouts, stop);
  const auto examine = [&](const DependencyDefinition& definition) {
    return RuntimeCheckReport::Entry{definition.dependency, (probes.*definition.probe)()};
  };
  return {platform, core::side_by_side(dependency_definitions(platform, find_package_manager(tools)), examine)};
}

}  // namespace quorvin::runtime

#pragma once

#include <map>

#include "agent/runner/runtime.h"
#include "base/refreshing.h"
#include "core/ports/port_manager.h"
#include "runtime/containers/status.h"

namespace quorvin::runtime {

struct ContainerTimings {
  Duration daemon_poll = 1s;
  Duration first_retry_delay = 1s;  ///< Between the compose agent's attempts; it doubles.
  Duration exit_wait = 30min;       ///< For a build or a start whose output has ended.
};

/// What all projects' RuntimeManagers share. The web interface polls, so the tool's answers are kept for some seconds.
class ContainerRuntime {
 public:
  ContainerRuntime(const core::ProjectRegistry& registry, core::PortManager& ports, const agent::AgentRuntime& agents,
                   ContainerTimings timings = {});

  DockerPresence check_docker_installed(const std::stop_token& stop) { return *presence_.get(stop); }
  ProjectContainers get_status(const Path& project_dir, const std::stop_token& stop);

 private:
  friend class RuntimeManager;
  using KeptStatus = Refreshing<ProjectContainers>;

  void forget_status(const Path& project_dir);

  const core::ProjectRegistry& registry_;
  core::PortManager& ports_;
  const agent::AgentRuntime& agents_;
  const ContainerTimings timings_;
  Refreshing<DockerPresence> presence_;

  std::mutex mutex_;
  std::map<Path, std::shared_ptr<KeptStatus>> statuses_;
};

}  // namespace quorvin::runtime

#include "runtime/containers/container_runtime.h"

namespace quorvin::runtime {
namespace {

constexpr Duration PRESENCE_LIFETIME = 10s;
constexpr Duration STATUS_LIFETIME = 5s;

}  // namespace

ContainerRuntime::ContainerRuntime(const core::ProjectRegistry& registry, core::PortManager& ports,
                                   const agent::AgentRuntime& agents, ContainerTimings timings)
    : registry_(registry),
      ports_(ports),
      agents_(agents),
      timings_(timings),
      presence_(PRESENCE_LIFETIME, agents.shutdown, probe_docker) {}

ProjectContainers ContainerRuntime::get_status(const Path& project_dir, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<KeptStatus>& entry = statuses_[project_dir];
  if (!entry) {
    entry =
        std::make_shared<KeptStatus>(STATUS_LIFETIME, agents_.shutdown, std::bind_front(list_containers, project_dir));
  }
  const auto status = entry;
  lock.unlock();
  return *status->get(stop);
}

// A listing that is still under way goes with the entry, so it is never served after the change.
void ContainerRuntime::forget_status(const Path& project_dir) {
  const std::lock_guard lock(mutex_);
  statuses_.erase(project_dir);
}

}  // namespace quorvin::runtime

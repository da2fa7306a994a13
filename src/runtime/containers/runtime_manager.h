#pragma once

#include "runtime/containers/build_log.h"
#include "runtime/containers/compose_agent.h"
#include "runtime/containers/container_runtime.h"
#include "runtime/containers/docker.h"

namespace quorvin::runtime {

/// Builds, starts and stops one project's containers, on the calling thread. Make one for each request or task:
///
///     RuntimeManager(containers, project.path, task.stop()).start_services(task.on_event());
///
/// An operation that fails throws std::runtime_error with a text for the user. So does one that is stopped, once it has
/// killed what it was running. `on_event` gets each line of a build or a start as an "agent_text" event, and the
/// compose agent's events as they are.
class RuntimeManager {
 public:
  RuntimeManager(ContainerRuntime& runtime, Path project_dir, std::stop_token stop)
      : runtime_(runtime), project_dir_(std::move(project_dir)), stop_(std::move(stop)) {}

  /// Allocates the project's ports, and has the agent write the compose file and the Dockerfiles.
  ComposeOutcome generate_config(const agent::EventCallback& on_event) const;

  // These three start the daemon when it is not running, and return the file that holds their output.
  Path build_images(const agent::EventCallback& on_event) const;
  Path start_containers_only(const agent::EventCallback& on_event) const;
  /// Generates the compose file first when there is none. `force_regenerate` also builds the images anew.
  Path start_services(const agent::EventCallback& on_event, bool force_regenerate = false) const;

  /// Returns what the tool printed.
  std::string stop_services() const;
  /// Of all services when `container` is empty. The tool takes one that begins with "-" for an option.
  std::string get_logs(const std::string& container, int tail) const;

 private:
  /// Drops the project's kept status when a command that may have changed it is over, however it ended.
  struct StatusChange {
    ~StatusChange() { manager.runtime_.forget_status(manager.project_dir_); }

    const RuntimeManager& manager;
  };

  Json ensure_allocated_ports() const;
  ComposeOutcome run_compose_agent(const agent::EventCallback& on_event) const;

  void prepare_for_compose() const;
  void check_and_resolve_port_conflicts() const;
  Path start_containers(bool build, const agent::EventCallback& on_event) const;
  void compose_up(bool build, const BuildLog& log) const;
  /// Gives the exit code; none when the command outstays the end of its output.
  std::optional<int> follow(os::Command command, const std::function<void(const std::string&)>& on_line) const;
  void prune_images() const;

  ContainerRuntime& runtime_;
  const Path project_dir_;
  const std::stop_token stop_;
  const Docker docker_;
};

}  // namespace quorvin::runtime

#pragma once

#include "agent/tasks/task_registry.h"
#include "runtime/containers/container_runtime.h"

namespace quorvin::runtime {

/// The long actions on a project's containers that a socket asks for and follows: writing the compose file, building
/// and starting. One at a time for each project; it goes on when the client leaves.
class RuntimeTasks {
 public:
  /// Checks containers that have just been started, and gives the issues that it found.
  using Verify = std::function<std::vector<std::string>(const Path& project_dir, const std::stop_token&)>;

  RuntimeTasks(const core::ProjectRegistry& registry, ContainerRuntime& containers, agent::CLITaskManager& tasks,
               Verify verify)
      : registry_(registry), containers_(containers), tasks_(tasks), verify_(std::move(verify)) {}

  /// Returns when the client has left.
  void serve(const std::string& project_id, const http::SocketPtr& socket, const std::stop_token& stop);

  bool is_running(const std::string& project_id) const;

 private:
  void dispatch(const agent::TaskKey& key, const Json& message, const http::SocketPtr& socket);
  void reply(const agent::TaskKey& key, const Json& frame, const http::SocketPtr& socket);

  const core::ProjectRegistry& registry_;
  ContainerRuntime& containers_;
  agent::CLITaskManager& tasks_;
  const Verify verify_;
};

}  // namespace quorvin::runtime

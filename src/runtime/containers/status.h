#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"

// What the container tool says of itself and of a project, asked afresh. These never throw.
namespace quorvin::runtime {

struct DockerPresence {
  bool installed = false;
  std::string version;
  std::string error;  ///< Why it counts as not installed.
};

struct Container {
  enum class Status { running, error, stopped };

  std::string name;
  Status status = Status::stopped;
  std::optional<std::int64_t> port;
  std::string uptime;
};

struct ProjectContainers {
  bool has_compose_file = true;
  std::vector<Container> containers;
  std::optional<std::string> error;
};

void to_json(Json& json, const Container& container);
void to_json(Json& json, const ProjectContainers& project);

DockerPresence probe_docker(const std::stop_token& stop);
ProjectContainers list_containers(const Path& project_dir, const std::stop_token& stop);

}  // namespace quorvin::runtime

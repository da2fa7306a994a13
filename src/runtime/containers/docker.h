#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/process.h"

namespace quorvin::runtime {

/// docker-compose.yml in the project's folder; no other name counts.
Path compose_file(const Path& project_dir);

/// Where installers put the program.
std::vector<Path> docker_locations(os::Platform platform);

/// The program on PATH, else at one of those places.
std::optional<Path> find_docker_executable();

/// Every command line that the server gives the container tool, ready for os::run.
class Docker {
 public:
  /// Without a program its commands fail to start, with the system's own error.
  explicit Docker(Path program = find_docker_executable().value_or("docker"));

  os::Command version() const;
  /// Succeeds when the daemon answers.
  os::Command info() const { return command({"info"}); }
  /// Prints one "repository:tag" per line.
  os::Command images() const { return command({"images", "--format", "{{.Repository}}:{{.Tag}}"}); }
  os::Command prune_images(const Path& project_dir) const { return command({"image", "prune", "-f"}, project_dir); }

  // These two print one JSON object per container and line.
  os::Command running_containers(const Path& project_dir) const;
  os::Command all_containers(const Path& project_dir) const;

  os::Command build(const Path& project_dir) const { return compose(project_dir, {"build"}); }
  os::Command up(const Path& project_dir, bool build) const;
  os::Command stop(const Path& project_dir) const { return compose(project_dir, {"stop"}); }
  os::Command down(const Path& project_dir) const { return compose(project_dir, {"down", "--timeout", "10"}); }
  /// Of all services when `service` is empty.
  os::Command logs(const Path& project_dir, const std::string& service, int tail) const;

 private:
  os::Command command(std::vector<std::string> args, const Path& cwd = {}) const;
  os::Command compose(const Path& project_dir, std::vector<std::string> args) const;

  Path program_;
  os::Environment environment_;
};

/// Runs a command that is soon over, and repairs its output to valid UTF-8. Throws std::runtime_error when it can't be
/// started, is stopped or runs out of time; for the last, `timeout_text` takes the place of the usual words.
os::RunResult run_briefly(const os::Command& command, std::chrono::seconds timeout, const std::stop_token& stop,
                          const char* timeout_text = nullptr);

void throw_if_stopped(const std::stop_token& stop);

}  // namespace quorvin::runtime

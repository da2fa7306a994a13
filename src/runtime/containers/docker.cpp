#include "runtime/containers/docker.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::runtime {
namespace {

std::vector<Path> windows_locations() {
  std::vector<Path> locations{R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)",
                              R"(C:\Program Files\Docker\Docker\resources\docker.exe)"};
  for (const auto& [variable, beneath] : {std::pair("ProgramFiles", "Docker/Docker/resources/bin/docker.exe"),
                                          std::pair("LOCALAPPDATA", "Docker/resources/bin/docker.exe")}) {
    const std::string folder = os::get_env(variable).value_or("");
    if (!folder.empty()) locations.push_back((to_path(folder) / beneath).make_preferred());
  }
  return locations;
}

/// The tool looks for its credential helpers on PATH, and they lie beside it.
os::Environment environment_for(const Path& program) {
  os::Environment environment = os::current_environment();
  const std::string folder = to_utf8(program.parent_path());
  std::string& path = environment["PATH"];
  if (!text::contains(path, folder)) path = path.empty() ? folder : folder + os::PATH_LIST_SEPARATOR + path;
  return environment;
}

}  // namespace

Path compose_file(const Path& project_dir) {
  return project_dir / "docker-compose.yml";
}

std::vector<Path> docker_locations(os::Platform platform) {
  if (platform == os::Platform::windows) return windows_locations();
  if (platform == os::Platform::linux) return {"/usr/bin/docker", "/usr/local/bin/docker", "/snap/bin/docker"};
  return {"/Applications/Docker.app/Contents/Resources/bin/docker", "/usr/local/bin/docker", "/opt/homebrew/bin/docker",
          os::home_dir() / ".docker/bin/docker"};
}

std::optional<Path> find_docker_executable() {
  if (const auto program = os::find_program("docker")) return fs::absolute(*program);
  for (const Path& location : docker_locations(os::PLATFORM)) {
    if (os::is_executable_file(location)) return location;
  }
  return std::nullopt;
}

Docker::Docker(Path program) : program_(std::move(program)), environment_(environment_for(program_)) {}

os::Command Docker::version() const {
  return {.args = {to_utf8(program_), "--version"}};
}

os::Command Docker::running_containers(const Path& project_dir) const {
  return command({"compose", "ps", "--format", "json"}, project_dir);
}

os::Command Docker::all_containers(const Path& project_dir) const {
  return compose(project_dir, {"ps", "-a", "--format", "json"});
}

os::Command Docker::up(const Path& project_dir, bool build) const {
  os::Command up = compose(project_dir, {"up", "-d"});
  if (build) up.args.emplace_back("--build");
  return up;
}

os::Command Docker::logs(const Path& project_dir, const std::string& service, int tail) const {
  os::Command logs = compose(project_dir, {"logs", "--tail", std::to_string(tail)});
  if (!service.empty()) logs.args.push_back(service);
  return logs;
}

os::Command Docker::command(std::vector<std::string> args, const Path& cwd) const {
  args.insert(args.begin(), to_utf8(program_));
  return {.args = std::move(args), .cwd = cwd, .env = environment_};
}

os::Command Docker::compose(const Path& project_dir, std::vector<std::string> args) const {
  args.insert(args.begin(), {"compose", "-f", to_utf8(compose_file(project_dir))});
  return command(std::move(args), project_dir);
}

os::RunResult run_briefly(const os::Command& command, std::chrono::seconds timeout, const std::stop_token& stop,
                          const char* timeout_text) {
  os::RunResult result = os::run(command, {.timeout = timeout, .stop = stop});
  if (result.stopped()) throw_if_stopped(stop);
  if (result.timed_out()) {
    throw std::runtime_error(timeout_text ? timeout_text
                                          : fmt::format("Command '{}' timed out after {} seconds",
                                                        text::join(command.args, " "), timeout.count()));
  }
  result.output = text::repair_utf8(result.output);
  result.errors = text::repair_utf8(result.errors);
  return result;
}

void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw std::runtime_error("操作已取消");
}

}  // namespace quorvin::runtime

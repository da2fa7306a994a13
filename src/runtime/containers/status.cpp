#include "runtime/containers/status.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "runtime/containers/docker.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.services.runtime_manager");

constexpr auto VERSION_TIMEOUT = 5s;
constexpr auto LISTING_TIMEOUT = 10s;

Container::Status status_of(std::string_view state) {
  if (state == "running") return Container::Status::running;
  return text::is_one_of(state, {"restarting", "dead"}) ? Container::Status::error : Container::Status::stopped;
}

std::optional<std::int64_t> extract_port(const Json& listed) {
  for (const Json& publisher : json::array(listed, "Publishers")) {
    if (const std::int64_t port = json::integer(publisher, "PublishedPort")) return port;
  }
  return std::nullopt;
}

std::vector<Container> parse_listing(std::string_view output) {
  std::vector<Container> containers;
  for (const std::string& line : text::lines(output)) {
    const auto listed = json::try_parse(line);
    if (!listed || !listed->is_object()) {
      logger.debug("docker container JSON parse failed: {}", line);
      continue;
    }
    containers.push_back({.name = json::text(*listed, json::is_set(*listed, "Service") ? "Service" : "Name", "unknown"),
                          .status = status_of(json::text(*listed, "State")),
                          .port = extract_port(*listed),
                          .uptime = json::text(*listed, "RunningFor")});
  }
  return containers;
}

}  // namespace

void to_json(Json& json, const Container& container) {
  constexpr std::string_view STATUS_NAMES[] = {"running", "error", "stopped"};
  json = {{"name", container.name},
          {"status", STATUS_NAMES[static_cast<int>(container.status)]},
          {"port", container.port},
          {"uptime", container.uptime}};
}

void to_json(Json& json, const ProjectContainers& project) {
  json = {{"hasDocker", project.has_compose_file}, {"containers", project.containers}};
  if (!project.has_compose_file) json["message"] = "Docker 配置文件不存在";
  if (project.error) json["error"] = *project.error;
}

DockerPresence probe_docker(const std::stop_token& stop) {
  try {
    const auto program = find_docker_executable();
    if (!program) return {.error = "Docker 未安装，未在系统中找到 docker 可执行文件"};
    const auto result = run_briefly(Docker(*program).version(), VERSION_TIMEOUT, stop);
    if (!result.ok()) return {.error = "Docker 命令执行失败: " + text::trim(result.errors)};
    return {.installed = true, .version = text::trim(result.output)};
  } catch (const std::runtime_error& error) {
    return {.error = error.what()};
  }
}

ProjectContainers list_containers(const Path& project_dir, const std::stop_token& stop) {
  if (!files::exists(compose_file(project_dir))) return {.has_compose_file = false};
  try {
    const auto result = run_briefly(Docker().all_containers(project_dir), LISTING_TIMEOUT, stop, "获取状态超时");
    return {.containers = parse_listing(result.ok() ? result.output : "")};
  } catch (const std::runtime_error& error) {
    return {.error = error.what()};
  }
}

}  // namespace quorvin::runtime

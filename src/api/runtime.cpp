#include "api/runtime.h"

#include "api/project_lookup.h"
#include "base/files.h"
#include "core/ports/allocation.h"
#include "os/machine.h"
#include "runtime/containers/runtime_manager.h"
#include "runtime/machine_model.h"

namespace quorvin::api {
namespace {

using http::Request;

core::Project require_project_on_disk(const core::ProjectRegistry& registry, const std::string& id) {
  core::Project project = require_project(registry, id, ErrorShape::detail);
  if (!files::exists(project.path)) throw http::Error(404, "项目路径不存在");
  return project;
}

std::string or_status_500(std::string_view what, const std::function<std::string()>& operation) {
  try {
    return operation();
  } catch (const std::runtime_error& error) {
    throw http::Error(500, fmt::format("{}: {}", what, *error.what() ? error.what() : "未知错误"));
  }
}

Json status_without_docker(const std::string& id, const std::string& error, const std::stop_token& stop) {
  const os::Machine machine = os::this_machine();
  return {{"projectId", id},
          {"dockerInstalled", false},
          {"dockerError", error},
          {"hasDocker", false},
          {"containers", Json::array()},
          {"message", "Docker 未安装，请先安装 Docker"},
          {"systemInfo",
           {{"os", machine.system}, {"machine", machine.architecture}, {"model", runtime::machine_model(stop)}}}};
}

Json config_status(const Path& project_dir) {
  const auto cache = json::try_parse(files::try_read_text(project_dir / ".runtime_cache.json").value_or(""));
  if (!cache || !cache->is_object()) return nullptr;
  return {{"timestamp", json::at(*cache, "timestamp")}, {"cached", true}};
}

Json status(const core::ProjectRegistry& registry, runtime::ContainerRuntime& containers, const Request& request) {
  const std::string id = request.required_query("project_id");
  const runtime::DockerPresence docker = containers.check_docker_installed(request.stop);
  if (!docker.installed) return status_without_docker(id, docker.error, request.stop);

  const core::Project project = require_project_on_disk(registry, id);
  Json reply = {{"projectId", id},
                {"projectName", project.name},
                {"projectPath", project.path},
                {"dockerInstalled", true},
                {"dockerVersion", docker.version},
                {"configStatus", config_status(project.path)},
                {"runtimePorts", core::load_project_allocated_ports(project.path)}};
  reply.update(Json(containers.get_status(project.path, request.stop)));
  return reply;
}

Json container_logs(const core::ProjectRegistry& registry, runtime::ContainerRuntime& containers,
                    const Request& request) {
  const std::string id = request.required_query("project_id");
  const std::string container = request.query("container").value_or("");
  if (container.starts_with('-')) {
    throw http::validation_error(Json::array({"query", "container"}), "Value must not begin with '-'", "value_error");
  }
  const int tail = request.query<int>("tail", {.min = 1, .max = 1000}).value_or(100);

  const runtime::RuntimeManager manager(containers, require_project_on_disk(registry, id).path, request.stop);
  return {{"success", true},
          {"logs", or_status_500("获取日志失败", [&] { return manager.get_logs(container, tail); })}};
}

Json build_log(const Path& project_dir, std::size_t index) {
  const auto logs = runtime::list_build_logs(project_dir);
  Json entries = Json::array();
  for (const auto& log : logs) {
    entries.push_back({{"index", entries.size()}, {"name", log.file.filename()}, {"timestamp", log.timestamp}});
  }
  if (index >= logs.size()) index = 0;
  const std::string text =
      logs.empty() ? "暂无日志" : or_status_500("读取构建日志失败", [&] { return files::read_text(logs[index].file); });
  return {{"success", true}, {"log", text}, {"index", index}, {"total", logs.size()}, {"logs", entries}};
}

}  // namespace

void mount_runtime(http::RouteGroup router, const core::ProjectRegistry& registry,
                   runtime::ContainerRuntime& containers, const runtime::RuntimeTasks& tasks) {
  router.get("/status", [&](const Request& request) { return status(registry, containers, request); });

  router.post("/stop", [&](const Request& request) {
    const core::Project project = require_project_on_disk(registry, request.required_query("project_id"));
    const runtime::RuntimeManager manager(containers, project.path, request.stop);
    const std::string output = or_status_500("停止失败", [&] { return manager.stop_services(); });
    return Json{{"success", true}, {"stop_result", {{"success", true}, {"output", output}}}};
  });

  router.get("/logs", [&](const Request& request) { return container_logs(registry, containers, request); });

  router.get("/build-log", [&](const Request& request) {
    const std::string id = request.required_query("project_id");
    const auto index = request.query<std::int64_t>("index", {.min = 0}).value_or(0);
    return build_log(require_project(registry, id, ErrorShape::detail).path, index);
  });

  router.get("/task-status", [&](const Request& request) {
    return Json{{"success", true}, {"is_running", tasks.is_running(request.required_query("project_id"))}};
  });
}

void mount_runtime_socket(http::RouteGroup router, runtime::RuntimeTasks& tasks) {
  router.websocket("/ws/runtime/{project_id}", [&](const Request& request, const http::SocketPtr& socket) {
    tasks.serve(request.param("project_id"), socket, request.stop);
  });
}

}  // namespace quorvin::api

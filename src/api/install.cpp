#include "api/install.h"

namespace quorvin::api {
namespace {

using runtime::InstallService;

constexpr core::Logger logger("backend.api.install");

constexpr const char* UNKNOWN_JOB = "未找到对应的安装任务";

Json start_auto_setup(InstallService& installs, const http::Request& request) {
  try {
    const auto batch = installs.start_batch_install(request.stop);
    Json job = batch.job;
    job["phases"] = batch.phases;
    job["phase_labels"] = batch.phase_labels;
    return {{"job", job}, {"phases", batch.phases}, {"phase_labels", batch.phase_labels}};
  } catch (const runtime::InstallAlreadyRunningError& error) {
    throw http::Error(409, error.what());
  } catch (const runtime::NothingToInstallError& error) {
    throw http::Error(400, error.what());
  } catch (const std::exception& error) {
    logger.exception(error, "auto-setup 启动失败");
    throw http::Error(500, error.what());
  }
}

Json start_install(InstallService& installs, const http::Request& request) {
  try {
    return {{"job", installs.start_install(request.param("dep_id"), request.stop)}};
  } catch (const runtime::UnknownInstallPlanError& error) {
    throw http::Error(404, error.what());
  } catch (const runtime::PrerequisiteMissingError& error) {
    throw http::Error(409, {{"message", "前置依赖未就绪"}, {"missing", error.missing}});
  } catch (const runtime::InstallAlreadyRunningError& error) {
    throw http::Error(409, error.what());
  } catch (const runtime::InstallerNotFoundError& error) {
    throw http::Error(500, error.what());
  }
}

void obey_cancels(InstallService& installs, const std::string& job_id, http::WebSocket& socket,
                  const std::stop_token& stop) {
  try {
    while (const auto frame = socket.receive(stop)) {
      if (json::text(json::parse(*frame), "action") == "cancel") installs.cancel_install(job_id);
    }
  } catch (const json::ParseError& error) {
    logger.debug("install websocket 异常: {}", error.what());
  }
}

}  // namespace

void mount_install(http::RouteGroup router, InstallService& installs) {
  router.get("/plans", [&](const http::Request& request) {
    return Json{{"plans", installs.list_plans(request.stop)}};
  });
  router.post("/batch/auto-setup", [&](const http::Request& request) { return start_auto_setup(installs, request); });
  router.post("/{dep_id}", [&](const http::Request& request) { return start_install(installs, request); });
  router.get("/{job_id}", [&](const http::Request& request) {
    const auto job = installs.get_job(request.param("job_id"));
    if (!job) throw http::Error(404, UNKNOWN_JOB);
    return Json{{"job", *job}};
  });
}

void mount_install_socket(http::RouteGroup router, InstallService& installs, agent::CLITaskManager& tasks) {
  router.websocket("/ws/install/{job_id}", [&](const http::Request& request, const http::SocketPtr& socket) {
    const std::string job_id = request.param("job_id");
    if (!installs.get_job(job_id)) {
      socket->send({{"type", "error"}, {"data", {{"message", UNKNOWN_JOB}}}});
      return;
    }
    const auto key = InstallService::task_key(job_id);
    tasks.attach_websocket(key, socket, agent::Replay::yes);
    obey_cancels(installs, job_id, *socket, request.stop);
    tasks.detach_websocket(key, socket);
  });
}

}  // namespace quorvin::api

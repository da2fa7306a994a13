#include "pipeline/orchestration/milestones/service_launcher.h"

#include "core/logging/logger.h"
#include "core/ports/services.h"
#include "core/projects/project_meta.h"
#include "runtime/containers/runtime_manager.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.service_launcher");

constexpr int READINESS_PROBES = 45;

bool is_ready(const Run& run) {
  return run.unless_cancelled(run.services().stage_gate.is_service_ready(run.project_dir(), run.stop()));
}

bool becomes_ready(const Run& run) {
  const Duration interval = run.services().timing.readiness_poll;
  for (int probe = 0; probe < READINESS_PROBES; ++probe) {
    if (is_ready(run)) {
      logger.info("服务已就绪，等待了 {}s", probe * interval / 1s);
      return true;
    }
    run.unless_cancelled(sleep_for(interval, run.stop()));
  }
  return false;
}

LaunchResult failure(const Run& run, std::string_view step, const std::exception& error) {
  run.throw_if_cancelled();
  logger.error("{}: {}", step, error.what());
  return {fmt::format("{}: {}", step, error.what())};
}

}  // namespace

LaunchResult ensure_service_ready(const Run& run) {
  if (core::declares_no_services(core::load_project_meta(run.project_dir()))) {
    logger.info("项目 {} 未声明运行时服务，无需启动", run.project_id());
    return {};
  }
  if (is_ready(run)) return {};

  const Json launch = {{"mode", "docker"}};
  run.emit("service_launch_start", launch);
  try {
    runtime::RuntimeManager(run.services().containers, run.project_dir(), run.stop()).start_services(run.on_event());
  } catch (const std::runtime_error& error) {
    return failure(run, "Docker 启动失败", error);
  } catch (const std::exception& error) {
    return failure(run, "服务启动失败", error);
  }
  if (!becomes_ready(run)) return {"Docker 容器已启动但服务未就绪（超时 90s）"};
  run.emit("service_launched", launch);
  return {};
}

}  // namespace quorvin::pipeline

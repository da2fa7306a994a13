#include "runtime/containers/daemon.h"

#include "core/logging/logger.h"
#include "os/launch.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.services.runtime_manager");

constexpr int MAX_POLLS = 60;
constexpr auto INFO_TIMEOUT = 5s;
constexpr const char* WINDOWS_DESKTOP_PROGRAM = R"(C:\Program Files\Docker\Docker\Docker Desktop.exe)";

bool answers(const Docker& docker, const std::stop_token& stop) {
  try {
    return run_briefly(docker.info(), INFO_TIMEOUT, stop).ok();
  } catch (const std::runtime_error& error) {
    logger.debug("docker info failed: {}", error.what());
    return false;
  }
}

void launch(os::Platform platform) {
  switch (platform) {
    case os::Platform::windows:
      if (!files::is_file(WINDOWS_DESKTOP_PROGRAM)) return os::open_with_default_handler("Docker Desktop");
      return os::launch_detached({.args = {WINDOWS_DESKTOP_PROGRAM}});
    case os::Platform::macos:
      return os::launch_detached({.args = {"open", "-a", "Docker"}});
    case os::Platform::linux:
      // Without a terminal, a sudo that wants a password fails at once.
      return os::launch_detached({.args = {"sudo", "systemctl", "start", "docker"}});
  }
}

}  // namespace

void ensure_docker_running(const Docker& docker, Duration poll, const std::stop_token& stop, os::Platform platform) {
  if (answers(docker, stop) || stop.stop_requested()) return;

  logger.info("[RuntimeManager] Docker 未运行，正在自动启动 Docker Desktop...");
  try {
    launch(platform);
  } catch (const std::system_error& error) {
    return logger.warning("[RuntimeManager] WARN 自动启动 Docker 失败: {}", error.what());
  }
  for (int attempt = 1; attempt <= MAX_POLLS && sleep_for(poll, stop); ++attempt) {
    if (answers(docker, stop)) return logger.info("[RuntimeManager] OK Docker Desktop 已启动（等待 {} 秒）", attempt);
  }
}

}  // namespace quorvin::runtime

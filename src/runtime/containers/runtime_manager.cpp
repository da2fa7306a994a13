#include "runtime/containers/runtime_manager.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "core/projects/project_meta.h"
#include "runtime/containers/daemon.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.services.runtime_manager");

constexpr auto DOWN_TIMEOUT = 30s;
constexpr auto PRUNE_TIMEOUT = 30s;
constexpr auto STOP_TIMEOUT = 60s;
constexpr auto LOGS_TIMEOUT = 10s;

/// A failure that has been logged in words of its own.
struct LoggedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

auto logging_failure(std::string_view label, const std::stop_token& stop, auto operation) {
  try {
    return operation();
  } catch (const LoggedFailure&) {
    throw;
  } catch (const std::exception& error) {
    if (!stop.stop_requested()) logger.error("[RuntimeManager] ❌ {}: {}", label, error.what());
    throw;
  }
}

[[noreturn]] void fail_with_exit_code(std::string_view what, int exit_code) {
  const std::string error = fmt::format("{} (exit code: {})", what, exit_code);
  logger.error("[RuntimeManager] ❌ {}", error);
  throw LoggedFailure(error);
}

}  // namespace

ComposeOutcome RuntimeManager::generate_config(const agent::EventCallback& on_event) const {
  return logging_failure("生成配置失败", stop_, [&] { return run_compose_agent(on_event); });
}

Path RuntimeManager::build_images(const agent::EventCallback& on_event) const {
  return logging_failure("构建异常", stop_, [&] {
    prepare_for_compose();
    logger.info("[RuntimeManager] 开始构建镜像...");
    const BuildLog log(project_dir_, "正在构建镜像...", on_event);
    const auto exit_code = follow(docker_.build(project_dir_), [&](const std::string& line) { log.add(line); });
    if (!exit_code) {
      logger.warning("[RuntimeManager] WARN 构建超时（超过 30 分钟）");
      throw LoggedFailure("构建超时（超过 30 分钟）");
    }
    if (*exit_code != 0) fail_with_exit_code("镜像构建失败", *exit_code);
    logger.info("[RuntimeManager] OK 镜像构建成功");
    prune_images();
    return log.file();
  });
}

Path RuntimeManager::start_containers_only(const agent::EventCallback& on_event) const {
  return logging_failure("启动容器失败", stop_, [&] {
    prepare_for_compose();
    check_and_resolve_port_conflicts();
    logger.info("[RuntimeManager] 开始启动容器...");
    return start_containers(false, on_event);
  });
}

Path RuntimeManager::start_services(const agent::EventCallback& on_event, bool force_regenerate) const {
  return logging_failure("启动服务失败", stop_, [&] {
    ensure_docker_running(docker_, runtime_.timings_.daemon_poll, stop_);
    throw_if_stopped(stop_);
    if (force_regenerate || !files::exists(compose_file(project_dir_))) {
      run_compose_agent(on_event);
    } else {
      logger.info("[RuntimeManager] INFO  使用现有的 Docker 配置文件");
    }
    check_and_resolve_port_conflicts();
    return start_containers(force_regenerate, on_event);
  });
}

std::string RuntimeManager::stop_services() const {
  logger.info("[RuntimeManager] 🛑 停止容器...");
  const StatusChange change{*this};
  const auto result = run_briefly(docker_.stop(project_dir_), STOP_TIMEOUT, stop_, "停止超时");
  if (!result.ok()) {
    logger.error("[RuntimeManager] ❌ 容器停止失败");
    throw std::runtime_error(result.errors);
  }
  logger.info("[RuntimeManager] OK 容器停止成功");
  return result.output;
}

std::string RuntimeManager::get_logs(const std::string& container, int tail) const {
  if (!files::exists(compose_file(project_dir_))) throw std::runtime_error("Docker 配置文件不存在");
  return run_briefly(docker_.logs(project_dir_, container, tail), LOGS_TIMEOUT, stop_, "获取日志超时").output;
}

Json RuntimeManager::ensure_allocated_ports() const {
  const auto project_id = runtime_.registry_.find_id(project_dir_);
  if (!project_id) throw std::runtime_error("项目未注册，无法解析端口分配 owner");
  const auto services = core::get_required_services_from_meta(core::load_project_meta(project_dir_));
  if (services.empty()) throw std::runtime_error("无法根据 project-meta.json 推断需要分配端口的服务");
  return runtime_.ports_.reconcile_project_ports(*project_id, project_dir_, services);
}

ComposeOutcome RuntimeManager::run_compose_agent(const agent::EventCallback& on_event) const {
  const Json ports = ensure_allocated_ports();
  logger.info("[RuntimeManager] 分配的端口: {}", json::spaced(ports));
  const RuntimeDockerAgent agent(runtime_.agents_, project_dir_, runtime_.timings_.first_retry_delay);
  ComposeOutcome outcome = agent.generate(ports, on_event, stop_);
  if (!outcome.success()) throw std::runtime_error("Docker 配置生成失败: " + outcome.error());
  logger.info("[RuntimeManager] OK Docker 配置文件已生成");
  return outcome;
}

void RuntimeManager::prepare_for_compose() const {
  ensure_docker_running(docker_, runtime_.timings_.daemon_poll, stop_);
  throw_if_stopped(stop_);
  if (!files::exists(compose_file(project_dir_))) throw std::runtime_error("docker-compose.yml 不存在，请先生成配置");
}

void RuntimeManager::check_and_resolve_port_conflicts() const {
  const std::string project_key = runtime_.registry_.find_id(project_dir_).value_or(to_utf8(project_dir_.filename()));
  std::vector<std::string> own_ports, foreign_errors;
  for (const auto& conflict :
       runtime_.ports_.check_startup_port_conflicts(compose_file(project_dir_), project_key, stop_)) {
    if (conflict.is_own_docker) {
      own_ports.push_back(std::to_string(conflict.port));
    } else {
      foreign_errors.push_back(conflict.error);
    }
  }
  throw_if_stopped(stop_);

  if (!own_ports.empty()) {
    logger.info("[RuntimeManager] 检测到本项目容器占用端口 [{}]，先停止旧容器...", text::join(own_ports, ", "));
    const StatusChange change{*this};
    run_briefly(docker_.down(project_dir_), DOWN_TIMEOUT, stop_);
    logger.info("[RuntimeManager] OK 旧容器已停止，继续启动...");
  }
  if (!foreign_errors.empty()) throw std::runtime_error("端口冲突，无法启动: " + text::join(foreign_errors, "; "));
}

Path RuntimeManager::start_containers(bool build, const agent::EventCallback& on_event) const {
  const BuildLog log(project_dir_, "正在启动容器...", on_event);
  logger.info("[RuntimeManager] START 启动容器{}...", build ? "（重新构建）" : "");
  try {
    compose_up(build, log);
  } catch (const LoggedFailure& failure) {
    log.add(fmt::format("\n❌ {}", failure.what()));
    throw;
  } catch (const std::exception& error) {
    throw_if_stopped(stop_);
    log.add(fmt::format("\n❌ 启动异常: {}", error.what()));
    logger.error("[RuntimeManager] ❌ 启动异常: {}", error.what());
    throw LoggedFailure(error.what());
  }

  log.add("\nOK 容器启动成功");
  logger.info("[RuntimeManager] OK 容器启动成功");
  if (build) {
    prune_images();
    logger.info("[RuntimeManager] OK 已清理悬空镜像");
  }
  return log.file();
}

void RuntimeManager::compose_up(bool build, const BuildLog& log) const {
  const StatusChange change{*this};
  const auto exit_code = follow(docker_.up(project_dir_, build), [&](const std::string& line) {
    logger.debug("[Docker] {}", line);
    log.add(line);
  });
  if (!exit_code) {
    logger.warning("[RuntimeManager] WARN 启动超时（超过 30 分钟）");
    throw LoggedFailure("启动超时（超过 30 分钟），请检查网络连接或 Docker 配置");
  }
  if (*exit_code != 0) fail_with_exit_code("容器启动失败", *exit_code);
}

std::optional<int> RuntimeManager::follow(os::Command command,
                                          const std::function<void(const std::string&)>& on_line) const {
  command.merge_errors = true;
  os::Process process(command);
  while (const auto output = process.read_line(stop_)) {
    throw_if_stopped(stop_);
    // A progress display ends its lines with a bare carriage return.
    for (const std::string& line : text::lines(text::repair_utf8(*output))) {
      if (!text::is_blank(line)) on_line(text::trim(line));
    }
  }
  const auto exit_code = process.wait({stop_, runtime_.timings_.exit_wait});
  throw_if_stopped(stop_);
  return exit_code;
}

void RuntimeManager::prune_images() const {
  try {
    run_briefly(docker_.prune_images(project_dir_), PRUNE_TIMEOUT, stop_);
  } catch (const std::runtime_error& error) {
    logger.debug("docker image prune failed: {}", error.what());
  }
}

}  // namespace quorvin::runtime

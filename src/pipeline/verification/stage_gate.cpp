#include "pipeline/verification/stage_gate.h"

#include <span>

#include "core/ports/services.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/checks/checks.h"
#include "runtime/containers/docker.h"

namespace quorvin::pipeline {
namespace {

struct CheckRow {
  std::string_view name;
  std::string_view failure;  ///< Stands before the text of an error that the check throws.
  void (*run)(Check&);
};

constexpr CheckRow SERVICE_DRIFT = {"运行时服务漂移", "运行时服务漂移检查失败", check_service_drift};
constexpr CheckRow COMPOSE_PORTS = {"Compose 端口语义", "Compose 端口语义检查失败", check_compose_ports};

constexpr CheckRow AFTER_INITIALIZER[] = {
    {"project-meta.json 格式", "读取失败", check_project_meta},
    {"feature-list.json 格式", "读取失败", check_feature_list},
    {"端口一致性", "端口检查失败", check_port_consistency},
    SERVICE_DRIFT,
    COMPOSE_PORTS,
    {"Milestone 1 scope", "Milestone 1 scope 检查失败", check_first_milestone_scope},
    {"依赖文件存在性", "依赖文件检查失败", check_dependency_files},
    {"build 命令可执行性", "build 命令检查失败", check_build_runnable},
    {".gitignore 检查", ".gitignore 读取失败", check_gitignore},
    {"敏感文件检查", "敏感文件检查失败", check_sensitive_files},
};

constexpr CheckRow AFTER_CODER[] = {
    {"build 验证", "build 检查失败", check_build},
    {"lint 验证", "lint 检查失败", check_lint},
    {"test 验证", "test 检查失败", check_test},
    SERVICE_DRIFT,
    COMPOSE_PORTS,
    {"安全性检查", "安全性检查失败", check_security_patterns},
    {"docker-compose 一致性", "docker-compose 一致性检查失败", check_compose_services},
};

constexpr CheckRow BEFORE_MILESTONE[] = {
    {SMOKE_TESTS_CHECK, "Smoke tests 执行失败", check_milestone_smoke_tests},
    {"E2E tests", "E2E tests 执行失败", check_e2e_tests},
};

constexpr CheckRow AFTER_RUNTIME[] = {
    {"Docker 镜像检查", "Docker 镜像检查失败", check_docker_images},
    {"Docker 容器状态", "Docker 状态检查失败", check_container_states},
    {"Runtime Smoke tests", "Runtime Smoke tests 执行失败", check_runtime_smoke_tests},
    {"Checkpoint URLs", "Checkpoint URLs 检查失败", check_checkpoint_urls},
};

GateResult failed_gate(std::string name, std::string issue) {
  return {.checks = {{.name = std::move(name), .issues = {std::move(issue)}}}};
}

GateResult run_checks(std::span<const CheckRow> rows, const Check& blank) {
  GateResult gate;
  for (const CheckRow& row : rows) {
    Check check = blank;
    check.result.name = row.name;
    try {
      row.run(check);
    } catch (const std::exception& error) {
      check.fail("{}: {}", row.failure, error.what());
    }
    if (check.stop.stop_requested()) return failed_gate(check.result.name, INTERRUPTED);
    gate.checks.push_back(std::move(check.result));
  }
  return gate;
}

}  // namespace

StageGate::StageGate(GateTiming timing)
    : timing_(timing), docker_(to_utf8(runtime::find_docker_executable().value_or("docker"))) {}

GateResult StageGate::verify_after_initializer(const Path& project_dir, const std::stop_token& stop) const {
  return run_checks(AFTER_INITIALIZER, {project_dir, docker_, timing_, stop});
}

GateResult StageGate::verify_after_coder(const Path& project_dir, const Feature& feature,
                                         const std::stop_token& stop) const {
  return run_checks(AFTER_CODER, {project_dir, docker_, timing_, stop, feature.record()});
}

GateResult StageGate::verify_before_milestone(const Path& project_dir, const Json& milestone,
                                              const std::stop_token& stop) const {
  if (!json::is_set(milestone, "smoke_tests")) return {};
  // A program that runs no services has none to wait for: its tests are run as they are.
  const bool has_services = !core::declares_no_services(core::load_project_meta(project_dir));
  if (has_services && !is_service_ready(project_dir, stop)) {
    return failed_gate("运行时服务就绪检查",
                       "里程碑配置了 smoke/e2e 测试，但未检测到运行中的服务。"
                       "请确保项目服务已启动（Docker 容器 或 本地 dev server），然后重新触发里程碑验证。");
  }
  return run_checks(BEFORE_MILESTONE, {project_dir, docker_, timing_, stop, milestone});
}

GateResult StageGate::verify_after_runtime(const Path& project_dir, const std::stop_token& stop) const {
  return run_checks(AFTER_RUNTIME, {project_dir, docker_, timing_, stop});
}

bool StageGate::is_service_ready(const Path& project_dir, const std::stop_token& stop) const {
  const Check check{project_dir, docker_, timing_, stop};
  return are_containers_running(check) || is_any_port_open(check);
}

}  // namespace quorvin::pipeline

#include <algorithm>

#include "base/regex.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/checks/compose_model.h"
#include "pipeline/verification/plan_documents.h"
#include "runtime/containers/docker.h"

namespace quorvin::pipeline {
namespace {

constexpr int STATE_ATTEMPTS = 6;
constexpr std::string_view NO_COMPOSE = "未使用 docker-compose";

using Images = std::vector<std::string>;

runtime::Docker docker_of(const Check& check) {
  return runtime::Docker(to_path(check.docker));
}

os::RunResult run_docker(const Check& check, os::Command command) {
  auto outcome = check.run(std::move(command), check.timing.docker_limit);
  if (outcome.timed_out()) throw std::runtime_error("docker " + timed_out_after(check.timing.docker_limit));
  return outcome;
}

os::RunResult list_containers(const Check& check) {
  return run_docker(check, docker_of(check).running_containers(check.project_dir));
}

/// A line that is no JSON is logged behind `complaint`.
std::vector<Json> containers_in(std::string_view listing, std::string_view complaint) {
  std::vector<Json> containers;
  for (const std::string& line : text::lines(listing)) {
    if (text::is_blank(line)) continue;
    try {
      containers.push_back(expect_object(json::parse(line), "docker compose ps 的每一行"));
    } catch (const json::ParseError& error) {
      gate_logger.debug("{}: {}", complaint, error.what());
    }
  }
  return containers;
}

bool is_running(const Json& container) {
  return text::lower(json::text(container, "State")) == "running";
}

void check_states_once(Check& check) {
  try {
    const auto listing = list_containers(check);
    if (!listing.ok()) return check.fail("docker compose ps 失败: {}", listing.errors);
    for (const Json& container : containers_in(listing.output, "docker container JSON parse failed")) {
      if (is_running(container)) continue;
      check.fail("容器 {} 状态异常: {}", json::display(json::at(container, "Name")),
                 json::display(json::at(container, "State")));
    }
  } catch (const std::runtime_error& error) {
    check.fail("Docker 状态检查失败: {}", error.what());
  }
}

/// The names that the image built for a service may have.
Images built_image_names(const Path& project_dir, const std::string& service, const Json& definition) {
  if (json::is_set(definition, "image")) return {json::display(definition, "image")};

  static const Regex dropped_by_compose("[^a-z0-9_-]");
  const std::string folder = to_utf8((project_dir / "").parent_path().filename());
  const std::string compose_project = text::trim_start(dropped_by_compose.replace_all(text::lower(folder), ""), "_-");
  Images names = {folder + "-" + service, folder + "_" + service};
  // An empty name would make any project's image of that service count.
  if (!compose_project.empty()) {
    names.insert(names.end(), {compose_project + "-" + service, compose_project + "_" + service});
  }
  return names;
}

bool is_pulled(const std::string& image, const Images& available) {
  const std::string base = image.substr(0, image.find(':'));
  return std::ranges::any_of(available,
                             [&](const std::string& name) { return name.starts_with(base + ":") || name == base; });
}

}  // namespace

void check_docker_images(Check& check) {
  if (!files::exists(check.compose_file())) return check.skip(NO_COMPOSE);
  const auto listing = run_docker(check, docker_of(check).images());
  if (!listing.ok()) return check.fail("docker images 命令失败: {}", listing.errors);

  const Json services = read_strict_compose_services(check.compose_file());
  for (const auto& [service, definition] : services.items()) {
    if (expect_object(definition, service).contains("build")) {
      const Images names = built_image_names(check.project_dir, service, definition);
      if (!text::contains_any(listing.output, names)) check.fail("服务 {} 的镜像未构建: {}", service, names.front());
    } else if (const auto image = json::display(definition, "image"); !image.empty()) {
      if (!is_pulled(image, text::lines(listing.output))) check.fail("服务 {} 的镜像未拉取: {}", service, image);
    }
  }
}

void check_container_states(Check& check) {
  if (!files::exists(check.compose_file())) return check.skip(NO_COMPOSE);
  for (int attempt = 1;; ++attempt) {
    check_states_once(check);
    if (check.result.passed() || attempt == STATE_ATTEMPTS) return;
    gate_logger.info("[StageGate] 容器尚未全部就绪 (第 {}/{} 次)，{}s 后重试: ['{}']", attempt, STATE_ATTEMPTS,
                     check.timing.retry_delay / 1s, text::join(check.result.issues, "', '"));
    if (!sleep_for(check.timing.retry_delay, check.stop)) return;
    check.result.issues.clear();
  }
}

bool are_containers_running(const Check& check) {
  if (!files::exists(check.compose_file())) return false;
  try {
    const auto listing = list_containers(check);
    return listing.ok() &&
           std::ranges::any_of(containers_in(listing.output, "container JSON parse failed"), is_running);
  } catch (const std::runtime_error& error) {
    gate_logger.debug("container running check failed: {}", error.what());
    return false;
  }
}

}  // namespace quorvin::pipeline

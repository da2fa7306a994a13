#include "core/locations.h"
#include "core/ports/allocation.h"
#include "core/ports/compose_file.h"
#include "core/projects/project_meta.h"
#include "os/socket.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/curl_probe.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr Duration CONNECT_LIMIT = 1s;
constexpr std::array SERVED_SIDES = {"frontend", "backend"};

struct Checkpoint {
  std::string_view name;
  std::string url;
  bool required = true;
};

using Checkpoints = std::vector<Checkpoint>;

bool has_backend_service(const Check& check) {
  try {
    return core::read_compose_services(check.compose_file()).contains("backend");
  } catch (const std::runtime_error&) {
    return false;
  }
}

Checkpoints documentation_pages(const Json& backend_stack, const std::string& backend_url) {
  const std::string framework =
      text::lower(json::as_text(backend_stack).value_or(json::text(backend_stack, "framework")));
  const auto page = [&](std::string_view name, const char* path) {
    return Checkpoint{name, backend_url + path, false};
  };
  if (text::contains(framework, "fastapi")) return {page("api_docs", "/docs"), page("api_redoc", "/redoc")};
  if (text::contains_any(framework, {"express", "nest"})) return {page("api_docs", "/api-docs")};
  if (text::contains(framework, "spring")) return {page("api_docs", "/swagger-ui.html")};
  return {};
}

Checkpoints checkpoints_of(const Check& check) {
  Checkpoints checkpoints;
  if (!files::exists(core::project_meta_path(check.project_dir))) return checkpoints;
  try {
    const Json ports = check.allocated_ports();
    const Json meta = read_strict_meta(check.project_dir);
    if (const auto port = core::allocated_port(ports, "frontend")) {
      checkpoints.push_back({"frontend", core::localhost_url(*port) + "/"});
    }
    if (const auto port = core::allocated_port(ports, "backend"); port && has_backend_service(check)) {
      const std::string url = core::localhost_url(*port);
      checkpoints.push_back({"backend", url + "/"});
      std::ranges::move(documentation_pages(json::at(meta, {"tech_stack", "backend"}), url),
                        std::back_inserter(checkpoints));
    }
  } catch (const std::runtime_error& error) {
    gate_logger.warning("获取 checkpoint URLs 失败: {}", error.what());
  }
  return checkpoints;
}

bool probe(Check& check, const Checkpoint& checkpoint) {
  const auto& [name, url, required] = checkpoint;
  try {
    if (CurlProbe{url}.status(check.stop) > 0) return true;
    if (required) {
      check.fail("Checkpoint URL 不可达: {} ({})", name, url);
    } else {
      gate_logger.info("可选 URL 不可达（正常）: {} ({})", name, url);
    }
  } catch (const std::system_error& error) {
    if (required) check.fail("Checkpoint URL 检查失败 ({}): {}", name, error.what());
  }
  return false;
}

void save_accessible_urls(const Path& project_dir, const Json& accessible) {
  Json saved = Json::object();
  for (const char* side : SERVED_SIDES) {
    if (accessible.contains(side)) saved[side] = json::at(accessible, side);
  }
  os::replace_file(core::hidden_dir(project_dir) / "accessible-urls.json", json::pretty(saved));
}

}  // namespace

void check_checkpoint_urls(Check& check) {
  const Checkpoints checkpoints = checkpoints_of(check);
  if (checkpoints.empty()) check.skip("无 checkpoint URLs");

  Json& accessible = json::ensure_object(check.result.details, "accessible_urls");
  for (const Checkpoint& checkpoint : checkpoints) {
    if (probe(check, checkpoint)) accessible[checkpoint.name] = checkpoint.url;
  }
  if (!checkpoints.empty() && !check.stop.stop_requested()) save_accessible_urls(check.project_dir, accessible);
}

bool is_any_port_open(const Check& check) {
  try {
    const Json ports = check.allocated_ports();
    for (const char* side : SERVED_SIDES) {
      const auto port = core::allocated_port(ports, side);
      if (!port || check.stop.stop_requested()) continue;
      if (os::can_connect_loopback(*port, CONNECT_LIMIT)) return true;
      gate_logger.debug("port probe failed: {}", *port);
    }
  } catch (const std::runtime_error& error) {
    gate_logger.debug("port check failed: {}", error.what());
  }
  return false;
}

}  // namespace quorvin::pipeline

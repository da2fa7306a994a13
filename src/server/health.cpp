#include "server/health.h"

#include <array>

#include "base/time.h"

namespace quorvin::server {
namespace {

using http::Request;
using Startup = BootChecks::Startup;

Json health_payload(std::string_view status, Startup startup, bool bug_scheduler_running) {
  constexpr std::array STARTUP_NAMES = {"booting", "warming", "ready", "shutting_down"};
  return {{"status", status},
          {"degraded", startup != Startup::ready || !bug_scheduler_running},
          {"checks",
           {{"startup", STARTUP_NAMES[static_cast<std::size_t>(startup)]},
            {"routes", "ok"},
            {"bug_scheduler", bug_scheduler_running ? "running" : "pending"},
            {"config", "ok"}}},
          {"ts", time::utc_millis()}};
}

}  // namespace

void mount_health(http::Router& router, const BootChecks& checks) {
  const auto health = [](const Request&) { return Json{{"status", "ok"}}; };
  const auto healthz = [&](const Request&) {
    return health_payload("ok", checks.startup, checks.bug_scheduler_running);
  };
  const auto readyz = [&](const Request&) {
    const Startup startup = checks.startup;
    return health_payload(startup == Startup::ready ? "ready" : "warming", startup, checks.bug_scheduler_running);
  };
  router.add({.method = "GET", .path = "/health", .handler = health, .instant = true});
  router.add({.method = "GET", .path = "/healthz", .handler = healthz, .instant = true});
  // This one is traced, and the I/O thread doesn't write files.
  router.add({.method = "GET", .path = "/readyz", .handler = readyz});
}

}  // namespace quorvin::server

#pragma once

#include <atomic>

#include "http/router.h"

namespace quorvin::server {

/// How far the server has come, as the desktop host's probes learn it.
struct BootChecks {
  enum class Startup { booting, warming, ready, shutting_down };

  std::atomic<Startup> startup = Startup::booting;
  std::atomic<bool> bug_scheduler_running = false;
};

void mount_health(http::Router& router, const BootChecks& checks);

}  // namespace quorvin::server

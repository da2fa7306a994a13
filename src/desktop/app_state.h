#pragma once

#include <memory>

#include "os/process.h"

namespace quorvin::desktop {

/// What the start-up task leaves for the exit. That joins the task first, so nothing here needs a lock.
struct AppState {
  std::unique_ptr<os::Process> backend_child;
};

}  // namespace quorvin::desktop

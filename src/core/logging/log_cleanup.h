#pragma once

#include "core/background.h"

namespace quorvin::core {

/// Deletes old traces and rotates the desktop host's log, once per interval, for as long as it lives.
class LogCleanupScheduler {
 public:
  explicit LogCleanupScheduler(Duration interval = 6h) : interval_(interval) {}

  /// The first pass comes one interval later.
  void start_cleanup_scheduler();

 private:
  const Duration interval_;

  BackgroundTasks tasks_;
};

}  // namespace quorvin::core

#pragma once

#include "agent/tasks/task_registry.h"
#include "chat/windows/window_manager.h"
#include "core/settings/config.h"

namespace quorvin::projects {

/// What the server is doing and has logged, for a user who asks for help.
class Diagnostics {
 public:
  Diagnostics(const core::Config& config, const agent::CLITaskManager& tasks, const chat::WindowManager& windows)
      : config_(config), tasks_(tasks), windows_(windows) {}

  /// {ts, tasks, windows}
  Json get_processes(const std::stop_token& stop) const;
  /// {ts, log_dir, recent_traces, processes}
  Json get_diagnostics(const std::stop_token& stop) const;
  /// Writes a zip file to hand on, with every known secret masked, and gives {ok, path, directory, ts}. Throws when it
  /// can't be written.
  Json export_diagnostics(const std::stop_token& stop) const;

 private:
  const core::Config& config_;
  const agent::CLITaskManager& tasks_;
  const chat::WindowManager& windows_;
};

}  // namespace quorvin::projects

#pragma once

#include <thread>

#include "desktop/backend.h"
#include "desktop/shell.h"

namespace quorvin::desktop {

/// One run of the desktop program. Constructing it shows the loading page and starts the server behind it; the window
/// then goes on to the web interface, or to the failure panel. Destroying it ends the server.
class Host {
 public:
  /// Throws when there is no window to be had.
  Host(Shell& shell, AppFolders folders, BackendOptions options = {});
  ~Host();

 private:
  void setup_app();
  void run_startup(const std::stop_token& stop);
  void show_app();
  void show_startup_failure(std::string_view message);
  Window* find_main_window();

  Shell& shell_;
  const AppFolders folders_;
  const BackendOptions options_;
  const HostLogger logger_;
  AppState state_;
  std::jthread startup_;
};

}  // namespace quorvin::desktop

#include "desktop/host.h"

#include "base/files.h"
#include "desktop/failing_as.h"
#include "desktop/failure_panel.h"

namespace quorvin::desktop {
namespace {

constexpr const char* MAIN_WINDOW_LABEL = "main";

}  // namespace

Host::Host(Shell& shell, AppFolders folders, BackendOptions options)
    : shell_(shell), folders_(std::move(folders)), options_(std::move(options)), logger_(folders_.host_log()) {
  setup_app();
}

Host::~Host() {
  logger_.info("application exiting, shutting down backend");
  startup_.request_stop();
  startup_.join();  // Or it might start a server that nobody ends.
  shutdown_backend(state_);
}

void Host::setup_app() {
  logger_.info("setup started");
  failing_as("failed to create main window", [&] {
    shell_.create_window({.label = MAIN_WINDOW_LABEL,
                          .asset = "loading.html",
                          .title = "Quorvin",
                          .size = {1440, 960},
                          .minimum_size = {1100, 720}});
  });
  logger_.info("main window created with loading page");
  startup_ = std::jthread([this](const std::stop_token& stop) { run_startup(stop); });
}

void Host::run_startup(const std::stop_token& stop) {
  try {
    logger_.info("waiting for backend readiness");
    const Path executable = resolve_backend_executable(folders_);
    logger_.info(fmt::format("resolved backend path: {}", executable));
    state_.backend_child = spawn_backend(executable, folders_, logger_);
    if (wait_for_backend_ready(options_, logger_, stop)) show_app();
  } catch (const std::exception& error) {
    show_startup_failure(error.what());
  }
  // The server is ended when the thread that started it ends, which is also what comes of our death.
  sleep_until(stop);
}

void Host::show_app() {
  logger_.info("backend ready, navigating to app");
  Window* window = find_main_window();
  if (!window) throw std::runtime_error("main window not found");
  failing_as("failed to clear browsing data", [&] { window->clear_browsing_data(); });
  logger_.info("cleared webview browsing data");
  failing_as("failed to navigate main window", [&] { window->navigate(options_.url); });
  logger_.info("navigated to backend");
}

void Host::show_startup_failure(std::string_view message) {
  logger_.error(fmt::format("startup failed: {}", message));
  Window* window = find_main_window();
  if (!window) return;
  try {
    window->evaluate(failure_panel_script(message, folders_.app_log ? to_utf8(*folders_.app_log) : "unknown"));
  } catch (const std::exception&) {
    // The log has the message.
  }
}

Window* Host::find_main_window() {
  return shell_.find_window(MAIN_WINDOW_LABEL);
}

}  // namespace quorvin::desktop

#include "server/application.h"

#include "agent/runner/launch.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/platform.h"
#include "os/signals.h"
#include "server/route_table.h"
#include "server/web_interface.h"

namespace quorvin::server {
namespace {

constexpr core::Logger logger("backend.main");

void log_routes(const http::Router& router) {
  const std::string rule(60, '=');
  logger.info("{}", rule);
  logger.info("已注册的路由:");
  for (const http::Route* route : router.routes()) {
    if (route->handler) logger.info("  ['{}'] {}", route->method, route->path);
  }
  logger.info("{}", rule);
}

/// The notes of the servers that keep their data in the same folder, which is what makes them one user's.
Path server_notes_folder() {
  return core::data_dir() / "servers";
}

}  // namespace

Application::Application(int port)
    : listener_(port), owner_note_(server_notes_folder()), middleware_(listener_.port()) {
  mount_routes();
}

Application::~Application() {
  listener_.stop();  // Its handlers use all the other members.
}

void Application::run() {
  os::catch_termination_signals();
  start_up();
  listener_.start(router_, middleware_);
  core::print_line(fmt::format("INFO: {} {} running on http://127.0.0.1:{}", TITLE, VERSION, listener_.port()));

  const os::Signal signal = os::wait_for_termination_signal();
  logger.info("{} received, killing CLI subprocesses...", signal == os::Signal::interrupt ? "SIGINT" : "SIGTERM");
  // Before anything else, so that no CLI outlives a shutdown that hangs.
  services_.tasks.kill_all_tasks_sync();
  shut_down();
}

void Application::mount_routes() {
  mount_api(router_, services_);
  log_routes(router_);
  mount_health(router_, checks_);
  if (const Path folder = core::application_root() / "frontend" / "dist"; files::is_folder(folder)) {
    mount_web_interface(router_.under(""), folder);
  }
}

// A damaged registry is its owner's to mend, and the rest of the server is still of use meanwhile.
void Application::recover_stored_state() {
  std::vector<core::Project> projects;
  try {
    services_.registry.cleanup_stale_status();
    projects = services_.registry.projects();
  } catch (const std::runtime_error& error) {
    logger.error("无法处理 projects.json，跳过启动清理和端口索引重建: {}", error.what());
    return;
  }
  const auto [count, warnings] = services_.ports.rebuild_global_port_index(projects);
  for (const std::string& warning : warnings) logger.warning("[port-index] {}", warning);
  logger.info("[port-index] rebuilt {} records", count);
}

// A server that was killed leaves its children running: a coding CLI beside which a resumed run would start another in
// the same project, and what that CLI started.
void Application::end_what_gone_servers_left() const {
  for (const os::LeftBehind& left : owner_note_.kill_what_the_gone_left()) {
    if (left.processes.empty()) continue;
    std::vector<std::string> processes;
    for (const os::EndedProcess& process : left.processes)
      processes.push_back(fmt::format("{} ({})", process.pid, process.name));
    logger.info("已结束已退出的服务器 {} 遗留的 {} 个进程: {}", left.owner, processes.size(),
                text::join(processes, ", "));
  }
}

void Application::start_up() {
  checks_.startup = BootChecks::Startup::warming;
  if (const auto warning = agent::root_warning(os::current_environment(), os::runs_as_root())) {
    logger.warning("{}", *warning);
  }
  end_what_gone_servers_left();
  recover_stored_state();
  services_.bug_scheduler.start_scheduler();
  checks_.bug_scheduler_running = true;
  services_.log_cleanup.start_cleanup_scheduler();
  checks_.startup = BootChecks::Startup::ready;
}

void Application::shut_down() {
  checks_.startup = BootChecks::Startup::shutting_down;
  services_.tasks.kill_all_tasks_sync();
  services_.shutdown.request_stop();  // Also kills the CLI children that belong to no task.
  listener_.stop();
  services_.chats.shutdown();
  services_.tasks.stop_and_join();
}

}  // namespace quorvin::server

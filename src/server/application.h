#pragma once

#include "http/server.h"
#include "os/process.h"
#include "server/health.h"
#include "server/middleware.h"
#include "server/services.h"

namespace quorvin::server {

inline constexpr std::string_view TITLE = "Quorvin";
inline constexpr std::string_view VERSION = "0.1.0";

/// The server: its services, its routes and the listener, from start-up to shutdown.
class Application {
 public:
  /// Takes the port before it touches anything stored, so that a second server can't disturb the first.
  explicit Application(int port);
  ~Application();

  /// Serves until SIGINT or SIGTERM.
  void run();

 private:
  void mount_routes();
  void end_what_gone_servers_left() const;
  void recover_stored_state();
  void start_up();
  void shut_down();

  http::Server listener_;
  /// Tells the other servers of this user that what we start is ours: none of them ends it while we run.
  const os::OwnerNote owner_note_;
  const LogContextMiddleware middleware_;
  BootChecks checks_;
  Services services_;
  http::Router router_;
};

}  // namespace quorvin::server

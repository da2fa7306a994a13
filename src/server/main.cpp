#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/environment.h"
#include "server/application.h"

namespace quorvin::server {
namespace {

int configured_port() {
  const std::string setting = os::get_env("DELVARE_PORT").value_or("38000");
  const auto port = text::parse_integer(setting);
  if (!port || *port < 0 || *port > 65'535) {
    throw std::invalid_argument("DELVARE_PORT is '" + setting + "', but must be a port number");
  }
  return static_cast<int>(*port);
}

/// A package may ship certificate authorities, for us and for our children; otherwise the system's serve.
void use_shipped_certificates() {
  const Path bundle = core::application_root() / "cacert.pem";
  if (!os::get_env("SSL_CERT_FILE") && files::is_file(bundle)) os::set_env("SSL_CERT_FILE", to_utf8(bundle));
}

void run_backend() {
  os::prepare_standard_streams();
  fs::current_path(core::application_root());
  use_shipped_certificates();
  const int port = configured_port();
  core::setup_logging();
  Application(port).run();
}

}  // namespace
}  // namespace quorvin::server

int main() {
  try {
    quorvin::server::run_backend();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    quorvin::core::Logger("backend.main").error("服务启动失败: {}", error.what());
    std::fprintf(stderr, "The server could not start: %s\n", error.what());
    return EXIT_FAILURE;
  }
}

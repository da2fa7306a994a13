#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "core/cli/cli_path_finder.h"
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

/// Set-up scripts ask this way whether there is a coding CLI where the server looks for one.
int print_cli_path() {
  const auto cli = core::find_claude_cli();
  if (cli) std::printf("%s\n", to_utf8(*cli).c_str());
  return cli ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace quorvin::server

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--find-cli") return quorvin::server::print_cli_path();
  try {
    quorvin::server::run_backend();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    quorvin::core::Logger("backend.main").error("服务启动失败: {}", error.what());
    std::fprintf(stderr, "The server could not start: %s\n", error.what());
    return EXIT_FAILURE;
  }
}

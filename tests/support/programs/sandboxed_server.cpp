// The program behind tools/sandbox.

#include <iostream>

#include "base/text.h"
#include "os/signals.h"
#include "support/server_process.h"

int main(int argc, char** argv) {
  using namespace quorvin;

  os::Environment settings;
  for (const std::string_view argument : std::span(argv + 1, argc - 1)) {
    const auto setting = text::split_once(argument, "=");
    if (!setting) {
      std::cerr << "usage: sandboxed_server [NAME=value]...\n";
      return EXIT_FAILURE;
    }
    settings.insert(*setting);
  }

  os::catch_termination_signals();
  const test::Sandbox sandbox;
  const core::Project project = sandbox.add_project();
  test::ServerProcess server(settings);
  std::cout << fmt::format("url      {}\npid      {}\nproject  {} in {}\nhome     {}\nstand-ins in {}\n", server.url(),
                           server.pid(), project.id, project.path, sandbox.home(), sandbox.root() / "bin")
            << std::flush;
  os::wait_for_termination_signal();
  return server.stop();
}

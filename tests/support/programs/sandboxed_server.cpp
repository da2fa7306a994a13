// The program behind tools/sandbox.

#include <iostream>

#include "base/text.h"
#include "os/signals.h"
#include "support/plan.h"
#include "support/server_process.h"

namespace quorvin::test {
namespace {

constexpr std::string_view FINISH_GATE = "finish";

/// Makes the coding CLI play a short development: the initializer plans two features, and each coding session works
/// on one until the gate is opened, then marks it passed. Until then the run can be watched, paused and resumed.
/// Each turn costs a cent.
void play_development(FakeCli& cli) {
  cli.when(INITIALIZER_SESSION, Plan(2).as_turn().say("Planned two features."));
  cli.when(CODING_SESSION, CliTurn()
                               .say("Working on the feature.")
                               .tool("Bash", {{"command", "make test"}}, "2 tests passed")
                               .busy_until(FINISH_GATE)
                               .then(complete_feature())
                               .say("The feature passes its steps."));
  fs::create_directories(cli.gate(FINISH_GATE).parent_path());
}

}  // namespace
}  // namespace quorvin::test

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
  test::FakeCli cli;
  test::play_development(cli);
  test::ServerProcess server(settings);
  std::cout << fmt::format("url      {}\npid      {}\nproject  {} in {}\nhome     {}\nstand-ins in {}\n", server.url(),
                           server.pid(), project.id, project.path, sandbox.home(), sandbox.root() / "bin")
            << fmt::format("coding sessions wait until: touch {}\n", cli.gate(test::FINISH_GATE)) << std::flush;
  os::wait_for_termination_signal();
  return server.stop();
}

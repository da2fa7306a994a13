// The server's own time per coding session, in a project of 500 features, with a CLI that answers at once: CPU time
// of the server process alone, and the wall time of a session for comparison.

#include "bench.h"
#include "support/plan.h"

namespace quorvin::bench {
namespace {

constexpr int FEATURES = 500;
constexpr int SESSIONS = 20;
constexpr double TARGET_MS = 50;

void measure() {
  const core::Project project = test::sandbox().add_project();
  test::Plan plan(FEATURES);
  for (int id = SESSIONS + 1; id <= FEATURES; ++id) plan.feature(id)["passes"] = true;
  plan.write_to(project.path);
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, test::complete_feature());
  const Server server;

  const double cpu_before = cpu_ms(server.pid());
  const Clock::time_point start = Clock::now();
  auto stream = server.connect("/ws/" + project.id);
  stream.receive();  // The status before the run.
  server.post(fmt::format("/api/projects/{}/resume", project.id));
  if (await_end(stream) != "completed") throw std::runtime_error("the run did not complete");
  const double wall = ms_since(start) / SESSIONS;
  const double cpu = (cpu_ms(server.pid()) - cpu_before) / SESSIONS;
  report(fmt::format("server's own time per coding session, {} features", FEATURES),
         fmt::format("{:.1f} ms CPU (wall {:.0f} ms, mean of {})", cpu, wall, SESSIONS),
         fmt::format("{:.0f} ms", TARGET_MS), cpu <= TARGET_MS);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

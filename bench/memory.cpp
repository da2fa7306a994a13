// Resident memory of the idle server, and what 200 coding sessions add beyond the replay cache of their run. The
// growth counts memory that no file backs: the pages of code that sessions run for the first time are no growth.

#include <thread>

#include "bench.h"
#include "support/plan.h"

namespace quorvin::bench {
namespace {

constexpr int SESSIONS = 200;
constexpr double TARGET_IDLE_MB = 25;
/// What the allocator may keep besides: freed memory that it has not given back, and the size of its arenas.
constexpr double SLACK_MB = 2;

/// The bytes of the frames that a new client of the project's stream gets replayed: its status, then the run's
/// cached events up to the last status.
std::size_t replay_cache_bytes(const test::Client& server, const std::string& project_id) {
  auto stream = server.connect("/ws/" + project_id);
  stream.receive();
  std::size_t bytes = 0;
  for (const Json& frame : stream.receive_through("status")) bytes += json::compact(frame).size();
  return bytes;
}

void settle() {
  std::this_thread::sleep_for(1s);  // For the threads of the last requests to go back to their pool.
}

void measure() {
  const core::Project project = test::sandbox().add_project();
  test::Plan(SESSIONS).write_to(project.path);
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, test::complete_feature());
  const Server server;
  settle();
  const double idle = resident_mb(server.pid());
  const double idle_anonymous = anonymous_mb(server.pid());
  report("resident memory, idle", fmt::format("{:.1f} MB", idle), fmt::format("{:.0f} MB", TARGET_IDLE_MB),
         idle <= TARGET_IDLE_MB);

  auto stream = server.connect("/ws/" + project.id);
  stream.receive();  // The status before the run.
  server.post(fmt::format("/api/projects/{}/resume", project.id));
  if (await_end(stream) != "completed") throw std::runtime_error("the run did not complete");
  settle();
  // Read before the replay, whose copies of the frames in the socket's queue would count as growth.
  const double growth = anonymous_mb(server.pid()) - idle_anonymous;
  const double cache = static_cast<double>(replay_cache_bytes(server, project.id)) / (1 << 20);
  report(fmt::format("resident memory after {} sessions, beyond the replay cache", SESSIONS),
         fmt::format("{:+.1f} MB (grew {:.1f} MB, cache {:.1f} MB)", growth - cache, growth, cache),
         fmt::format("{:.0f} MB", SLACK_MB), growth - cache <= SLACK_MB);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

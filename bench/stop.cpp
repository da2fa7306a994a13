// From POST /api/projects/{project_id}/stop to the end of the last process that a coding session's CLI started:
// children, a grandchild, one in a session of its own, and one whose parent has gone before the stop.

#include "base/text.h"
#include "bench.h"
#include "support/plan.h"

namespace quorvin::bench {
namespace {

constexpr int RUNS = 7;
constexpr double TARGET_MS = 200;

// Runs in the project's folder, under the stand-in CLI. The list appears whole, once all are running.
constexpr const char* DESCENDANTS = R"sh(
sleep 600 & echo $! >>pids.part
sleep 600 & echo $! >>pids.part
setsid sleep 600 & echo $! >>pids.part
(sleep 600 & echo $! >>pids.part; wait) & echo $! >>pids.part
(setsid sleep 600 & echo $! >>pids.part)
sleep 0.1
echo $$ >>pids.part
echo $PPID >>pids.part
mv pids.part pids
wait
)sh";

std::vector<int> await_descendants(const core::Project& project) {
  const Path file = project.path / "pids";
  for (const WaitLimit limit(60s); !files::exists(file); sleep_for(2ms, {})) {
    if (limit.expired()) throw std::runtime_error("the session started no descendants");
  }
  std::vector<int> pids;
  for (const std::string& line : text::lines(os::read_file(file))) {
    pids.push_back(static_cast<int>(text::parse_integer(line).value_or(0)));
  }
  return pids;
}

double stop_to_last_gone(const Server& server) {
  const core::Project project = test::sandbox().add_project();
  test::Plan(1).write_to(project.path);
  server.post(fmt::format("/api/projects/{}/resume", project.id));
  const std::vector<int> pids = await_descendants(project);

  const Clock::time_point start = Clock::now();
  server.post(fmt::format("/api/projects/{}/stop", project.id));
  for (const int pid : pids) {
    while (os::is_process_running(pid)) {
      if (ms_since(start) > 30'000) throw std::runtime_error(fmt::format("process {} outlived the stop", pid));
      sleep_for(1ms, {});
    }
  }
  return ms_since(start);
}

void measure() {
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, test::CliTurn().shell(DESCENDANTS));
  const Server server;
  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) times.push_back(stop_to_last_gone(server));
  report_median_ms("stop to the last descendant gone", times, TARGET_MS);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

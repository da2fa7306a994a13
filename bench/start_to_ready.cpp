// From starting the server to its first "ready" on /readyz, with 100 projects registered.

#include "bench.h"

namespace quorvin::bench {
namespace {

constexpr int RUNS = 21;
constexpr double TARGET_MS = 50;

double start_to_ready() {
  const test::ReservedPort port;
  const os::Command command = server_command(port.number());
  const test::Client client(port.number());

  const Clock::time_point start = Clock::now();
  os::Process server(command);
  while (!is_ready(client)) {
    if (server.exit_code() || ms_since(start) > 10'000) throw std::runtime_error("the server did not become ready");
    sleep_for(1ms, {});
  }
  const double elapsed = ms_since(start);
  server.terminate();
  server.wait();
  return elapsed;
}

void measure() {
  add_projects(100, 200);
  test::sandbox().installation();
  start_to_ready();  // The first start also creates the files, and warms the disk cache.
  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) times.push_back(start_to_ready());
  report_median_ms("start to ready, 100 projects registered", times, TARGET_MS);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

// GET /api/projects with 100 projects of 200 features each, none of them running.

#include "bench.h"

namespace quorvin::bench {
namespace {

constexpr int RUNS = 31;
constexpr double TARGET_MS = 50;

void measure() {
  add_projects(100, 200);
  const Server server;
  std::vector<double> times;
  for (int run = 0; run <= RUNS; ++run) {
    const Clock::time_point start = Clock::now();
    const auto reply = server.get("/api/projects");
    const double elapsed = ms_since(start);
    if (reply.status != 200 || reply.json().size() != 100) throw std::runtime_error("a wrong list: " + reply.body);
    if (run > 0) times.push_back(elapsed);  // The first fills the disk cache.
  }
  report_median_ms("project list, 100 projects of 200 features", times, TARGET_MS);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

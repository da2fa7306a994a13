// CLI output to a client of /ws/{project_id}, through agent.log and SQLite: the rate of a burst, and the delay of
// each event at a steady pace. Every event must come, once and in order, and be in agent.log and the usage records.

#include "base/text.h"
#include "bench.h"
#include "support/checkout.h"
#include "support/plan.h"

namespace quorvin::bench {
namespace {

constexpr int BURST = 5000;  // Messages; the server makes four events of each.
constexpr int EVENTS_PER_MESSAGE = 4;
constexpr int PACED_EVENTS_PER_SECOND = 100;
constexpr int PACED = 300;
constexpr double TARGET_RATE = 10'000;
constexpr double TARGET_P99_MS = 5;

struct Received {
  std::vector<int> numbers;  ///< Of each marked text, as it came.
  std::vector<double> delays_ms;
  std::size_t frames = 0;  ///< From the first marked text to the last.
  double seconds = 0;
};

double steady_ns() {
  return static_cast<double>(std::chrono::nanoseconds(Clock::now().time_since_epoch()).count());
}

/// Receives the frames of one session, up to its last marked text.
Received receive_session(test::SocketClient& stream, int messages) {
  Received received;
  std::optional<Clock::time_point> first;
  while (received.numbers.size() < static_cast<std::size_t>(messages)) {
    const Json frame = stream.receive();
    const double now = steady_ns();
    if (first) ++received.frames;
    const std::string text = json::text(json::object(frame, "data"), "text");
    if (frame["type"] != "agent_text" || !text.starts_with('#')) continue;
    const auto fields = text::split(text.substr(1), " ");
    received.numbers.push_back(static_cast<int>(text::parse_integer(fields.at(0)).value_or(0)));
    received.delays_ms.push_back((now - static_cast<double>(text::parse_integer(fields.at(1)).value_or(0))) / 1e6);
    if (!first) {
      first = Clock::now();
      received.frames = 1;
    }
  }
  received.seconds = ms_since(*first) / 1000;
  return received;
}

void expect_all_in_order(const Received& received, int messages) {
  for (int number = 1; number <= messages; ++number) {
    if (received.numbers.at(static_cast<std::size_t>(number - 1)) != number) {
      throw std::runtime_error(fmt::format("message {} came out of order", number));
    }
  }
}

/// What was stored: marked texts in agent.log, tool calls in the usage records as the server adds them up.
std::pair<std::size_t, std::int64_t> stored(const test::Client& server, const core::Project& project) {
  std::size_t logged = 0;
  for (const Json& entry : test::read_json_lines(project.path / ".delvare/agent.log")) {
    if (entry["type"] == "agent_text" && json::text(entry["data"], "text").starts_with('#')) ++logged;
  }
  const Json usage = server.get("/api/analytics/usage?project_id=" + project.id).json();
  return {logged, json::integer(usage["data"], "tool_calls")};
}

void measure() {
  const core::Project project = test::sandbox().add_project();
  test::Plan(2).write_to(project.path);
  const int per_second = PACED_EVENTS_PER_SECOND / EVENTS_PER_MESSAGE;
  test::sandbox().stand_in(
      "claude",
      fmt::format("exec '{}' {} {} {} \"$@\"", test::build_dir() / "bench/bench_stream_cli", BURST, PACED, per_second));
  const Server server;
  auto stream = server.connect("/ws/" + project.id);
  stream.receive();  // The status.
  server.post(fmt::format("/api/projects/{}/resume", project.id));

  const Received burst = receive_session(stream, BURST);
  const Received paced = receive_session(stream, PACED);
  expect_all_in_order(burst, BURST);
  expect_all_in_order(paced, PACED);
  if (await_end(stream) != "completed") throw std::runtime_error("the run did not complete");
  const auto [logged, recorded] = stored(server, project);
  if (logged != BURST + PACED || recorded != BURST + PACED) {
    throw std::runtime_error(
        fmt::format("agent.log has {} and the usage records {} of {} messages", logged, recorded, BURST + PACED));
  }

  const double rate = static_cast<double>(burst.frames) / burst.seconds;
  report("CLI output to a WebSocket client, through agent.log and SQLite",
         fmt::format("{:.0f} events/s ({} events), none lost or out of order", rate, burst.frames),
         fmt::format("{:.0f} events/s", TARGET_RATE), rate >= TARGET_RATE);
  const double p99 = percentile(paced.delays_ms, 0.99);
  report(fmt::format("delay of an event at {} events/s, p99", PACED_EVENTS_PER_SECOND),
         fmt::format("{:.2f} ms (median {:.2f} ms)", p99, median(paced.delays_ms)),
         fmt::format("{:.0f} ms", TARGET_P99_MS), p99 < TARGET_P99_MS);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

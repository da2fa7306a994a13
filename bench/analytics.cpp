// Each analytics reply over 1,000,000 usage records of 100 projects.

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include <random>

#include "base/time.h"
#include "bench.h"
#include "core/usage/database.h"

namespace quorvin::bench {
namespace {

constexpr int ROWS = 1'000'000;
constexpr int RUNS = 5;
constexpr double TARGET_MS = 500;

/// About what a year of busy use leaves: mostly usage and tool calls, some statistics, a few sessions and errors.
void fill_usage_records() {
  constexpr std::array TYPES = {"agent_usage", "agent_usage", "agent_usage", "agent_usage",   "tool_call",
                                "tool_call",   "tool_call",   "agent_stats", "session_start", "error"};
  constexpr std::array MODELS = {"claude-sonnet-4", "claude-opus-4", "deepseek-chat", "qwen-max", ""};
  constexpr std::array TOOLS = {"Read", "Write", "Edit", "Bash", "Grep", "Glob"};
  std::mt19937 random(14);
  core::Database database;
  database.transact([&](core::Database::Connection& connection) {
    connection.exec("INSERT OR IGNORE INTO _data_migrations VALUES (1, 'fix_currency_and_cost', '2026-01-01')");
    SQLite::Statement insert(connection, R"(
        INSERT INTO usage_records (project_id, timestamp, event_type, input_tokens, output_tokens, cache_read_tokens,
            cache_creation_tokens, cost_usd, model, provider, agent_type, tool_name, session_id, currency,
            exchange_rate)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    const TimePoint start = time::now() - std::chrono::days(365);
    for (int row = 0; row < ROWS; ++row) {
      const std::string type = TYPES[random() % TYPES.size()];
      const std::string model = MODELS[random() % MODELS.size()];
      const bool counts = type == "agent_usage" || type == "agent_stats";
      const auto tokens = [&](int most) { return counts ? static_cast<int>(random() % most) : 0; };
      insert.reset();
      SQLite::bind(insert, fmt::format("project-{}", random() % 100),
                   time::utc_iso(start + std::chrono::seconds(row * 31)), type, tokens(5000), tokens(2000),
                   tokens(20000), tokens(3000), type == "agent_stats" ? (random() % 1000) / 1000.0 : 0.0, model,
                   model.starts_with("claude") ? "anthropic" : "openai", random() % 2 ? "coder" : "product_interactive",
                   type == "tool_call" ? TOOLS[random() % TOOLS.size()] : "",
                   type == "session_start" ? std::to_string(row / 500) : fmt::format("session-{}", row / 500),
                   model.starts_with("q") ? "CNY" : "USD", 7.1);
      insert.exec();
    }
  });
}

double median_ms(const test::Client& server, const std::string& path) {
  std::vector<double> times;
  for (int run = 0; run <= RUNS; ++run) {
    const Clock::time_point start = Clock::now();
    const auto reply = server.get(path);
    if (reply.status != 200) throw std::runtime_error(path + " answered " + reply.body);
    if (run > 0) times.push_back(ms_since(start));  // The first fills the disk cache.
  }
  return median(times);
}

void measure() {
  fill_usage_records();
  const Server server;
  const auto measure_reply = [&](std::string_view reply, const std::string& path) {
    const double time = median_ms(server, path);
    report(fmt::format("analytics {} over 1,000,000 usage rows", reply),
           fmt::format("{:.0f} ms (median of {})", time, RUNS), fmt::format("{:.0f} ms", TARGET_MS), time <= TARGET_MS);
  };
  measure_reply("summary", "/api/analytics/usage");
  inform("analytics summary of one project",
         fmt::format("{:.0f} ms", median_ms(server, "/api/analytics/usage?project_id=project-7")));
  measure_reply("top lists", "/api/analytics/top-stats");
  measure_reply("timeline by day", "/api/analytics/timeline");
  measure_reply("per project", "/api/analytics/global");
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  return quorvin::bench::run(quorvin::bench::measure);
}

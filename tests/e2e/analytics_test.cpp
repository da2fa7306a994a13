#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

#include "server/services.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

class Analytics : public testing::Test {
 protected:
  /// Rows of [project, time stamp, type, data].
  void record(const Json& rows) {
    for (const Json& row : rows) {
      services.usage.record_event(json::display(row[0]), {{"type", row[2]}, {"data", row[3]}});
      services.database.execute("UPDATE usage_records SET timestamp = ? WHERE id = last_insert_rowid()",
                                [&](SQLite::Statement& update) { update.bind(1, json::display(row[1])); });
    }
  }

  SQLite::Database open_file() const {
    return {(sandbox().data_dir() / "db.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
  }

  server::Services services;
};

TEST_F(Analytics, AddUpWhatWasRecorded) {
  services.registry.update([](Json& projects) { projects["p"] = {{"name", "店"}, {"path", "/nowhere"}}; });
  const test::ServerProcess server;
  const auto data = [&](const std::string& path) { return server.get("/api/analytics/" + path).json()["data"]; };
  for (const Json& figure : data("usage")) EXPECT_EQ(figure, 0);

  record(R"([
    ["p", "2025-03-01T10:00:00+00:00", "session_start", {"session": 3}],
    ["p", "2025-03-01T10:00:00+00:00", "session_start", {"session": "3"}],
    ["p", "2025-03-01T10:00:00+00:00", "agent_usage", {"input_tokens": 10, "cache_read_tokens": 30, "model": "m"}],
    ["p", "2025-03-01T10:00:00+00:00", "tool_call", {"name": "Read"}],
    ["p", "2025-03-01T11:00:00+00:00", "agent_stats", {"input_tokens": 40, "cost_usd": 1, "exchange_rate": 7.2, "model": "m"}],
    ["p", "2025-03-01T11:00:00+00:00", "error", "just a text"],
    ["q", "2025-03-02T09:00:00+00:00", "agent_usage", {"output_tokens": 680}],
    ["q", "2025-03-02T10:00:00+00:00", "agent_stats", {"cost_usd": 7.2, "currency": "CNY", "exchange_rate": 7.2}]])"_j);
  services.usage.record_event("p", "agent_text", {{"input_tokens", 1}});

  EXPECT_EQ(server.get("/api/analytics/usage").json(), R"({"ok": true, "data": {"total_tokens": 720, "total_cost": 8.2,
      "total_input_tokens": 10, "total_output_tokens": 680, "total_cache_read": 30, "total_cache_creation": 0,
      "messages": 2, "tool_calls": 1, "errors": 1, "sessions": 1, "throughput": 0.5, "error_rate": 33.33,
      "cache_hit_rate": 75.0}, "currency": "USD"})"_j);
  for (const auto& [query, cost] : {std::pair("display_currency=USD", 2.0),
                                    {"display_currency=CNY", 14.4},
                                    {"display_currency=cny", 8.2},
                                    {"project_id=q&start_date=2025-03-02", 7.2},
                                    {"end_date=2025-03-02", 1},
                                    {"project_id='OR'1", 0}}) {
    EXPECT_EQ(data(std::string("usage?") + query)["total_cost"], cost) << query;
  }

  const Json top = data("top-stats");
  EXPECT_EQ(top["top_models"], R"([{"name": "unknown", "tokens": 680, "cost": 7.2, "messages": 1},
                                   {"name": "m", "tokens": 40, "cost": 1.0, "messages": 1}])"_j);
  EXPECT_EQ(data("top-stats?project_id=p")["top_tools"],
            R"([{"name": "Read", "tokens": 680, "cost": 0, "calls": 1}])"_j);

  EXPECT_EQ(data("timeline?granularity=hour").size(), 4);
  EXPECT_EQ(data("timeline?granularity=minute")[0],
            R"({"timestamp": "2025-03-01T00:00:00Z", "tokens": 40, "cost": 1.0, "messages": 1, "sessions": 1})"_j);

  const Json global = data("global?project_id=p");
  EXPECT_EQ(global["total"]["total_tokens"], 720);
  EXPECT_EQ(global["projects"][0]["name"], "q");
  EXPECT_EQ(global["projects"][1]["name"], "店");

  EXPECT_EQ(server.get("/api/exchange-rate/history").json(), R"({"ok": true, "data": []})"_j);
  EXPECT_EQ(server.get("/api/exchange-rate/history?limit=0").status, 422);
}

TEST_F(Analytics, LoseNothingThatThreadsRecordAtOnce) {
  const Json reply = R"({"model": "m", "usage": {"input_tokens": 1, "cache_creation_input_tokens": 2}})"_j;
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int j = 0; j < 50; ++j) services.usage.record_sdk_usage("p", reply);
      });
    }
  }
  services.usage.record_sdk_usage("p", {{"model", "m"}});
  EXPECT_EQ(services.usage.get_top_models({}), R"([{"name": "m", "tokens": 1200, "cost": 0.0, "messages": 400}])"_j);
}

TEST_F(Analytics, MigrateAnOldFileOnceAndWholly) {
  open_file().exec(R"(
      CREATE TABLE usage_records (id INTEGER PRIMARY KEY, project_id, timestamp, event_type, input_tokens, output_tokens,
          cache_read_tokens, cache_creation_tokens, cost_usd, model, provider, agent_type, tool_name, session_id);
      INSERT INTO usage_records (event_type, input_tokens, output_tokens, cost_usd, model)
          VALUES ('agent_stats', 1000, 1000, 50, 'claude-sonnet-4-6'), ('agent_stats', 0, 0, 1, '');
      CREATE TRIGGER refuse BEFORE UPDATE OF cost_usd ON usage_records BEGIN SELECT raise(ABORT, 'disk full'); END)");
  const core::UsageQuery in_yuan = {.display_currency = "CNY"};
  EXPECT_EQ(services.usage.get_usage_summary(in_yuan).total_cost, 51);

  open_file().exec("DROP TRIGGER refuse");
  EXPECT_EQ(services.usage.get_usage_summary(in_yuan).total_cost, 7.3296);

  open_file().exec("UPDATE usage_records SET cost_usd = 2");
  EXPECT_EQ(server::Services().usage.get_usage_summary({}).total_cost, 4);
}

TEST_F(Analytics, RepriceOldRunsByTheFactoryFileWhenOffline) {
  record(R"([["p", "2025-03-01T10:00:00+00:00", "agent_stats", {"model": "shipped", "input_tokens": 1000}]])"_j);
  open_file().exec("DELETE FROM _data_migrations");
  test::write_json(sandbox().installation() / "backend/data/bundled_model_prices.json",
                   R"({"models": {"vendor/shipped": {"input_cost_per_token": 0.002, "output_cost_per_token": 0}}})"_j);
  EXPECT_EQ(test::ServerProcess().get("/api/analytics/usage").json()["data"]["total_cost"], 2.0);
}

}  // namespace
}  // namespace quorvin

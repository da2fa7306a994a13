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

// Sessions s1, s2 and s3, and the empty one. Rows are recorded out of time order, and two messages share an instant.
TEST_F(Analytics, GroupTheSameRecordsForEveryReply) {
  record(R"([
    ["p", "2025-03-01T09:00:00+00:00", "tool_call", {"name": "Edit"}],
    ["r", "2025-03-01T09:30:00+00:00", "agent_usage", {"input_tokens": 50, "model": "m1", "provider": "x", "agent_type": "coder"}],
    ["p", "2025-03-01T10:00:00+00:00", "tool_call", {"name": "Read", "session": "s1"}],
    ["p", "2025-03-01T10:00:00+00:00", "agent_usage", {"output_tokens": 1, "session": "s1", "model": "m1"}],
    ["p", "2025-03-01T10:00:05+00:00", "agent_usage", {"input_tokens": 100, "session": "s1", "model": "m2"}],
    ["p", "2025-03-01T10:00:05+00:00", "agent_usage", {"input_tokens": 200, "session": "s1", "model": "m2"}],
    ["p", "2025-03-01T10:00:01+00:00", "tool_call", {"name": "Bash", "session": "s2"}],
    ["p", "2025-03-01T09:59:00+00:00", "agent_usage", {"input_tokens": 50, "session": "s2", "agent_type": "planner"}],
    ["q", "2025-03-01T10:00:06+00:00", "tool_call", {"name": "Read", "session": "s1"}],
    ["r", "2025-03-02T11:00:00+00:00", "agent_usage", {"cache_read_tokens": 30, "session": "s1", "provider": "y"}],
    ["q", "2025-03-01T10:30:00+00:00", "tool_call", {"session": "s1"}],
    ["q", "2025-03-02T09:00:00+00:00", "tool_call", {"name": "Bash", "session": "s3"}],
    ["p", "2025-03-01T10:10:00+00:00", "agent_stats", {"cost_usd": 0.5, "input_tokens": 300, "model": "m2", "provider": "x", "agent_type": "coder"}],
    ["q", "2025-03-02T12:00:00+00:00", "agent_stats", {"cost_usd": 3.6, "currency": "CNY", "exchange_rate": 7.2, "model": "m1"}],
    ["p", "2025-03-01T10:00:00+00:00", "session_start", {"session": 1}],
    ["q", "2025-03-02T10:00:00+00:00", "session_start", {"session": 1}],
    ["q", "2025-03-02T10:00:00+00:00", "session_start", {"session": 2}],
    ["r", "2025-03-03T08:00:00+00:00", "error", {}]])"_j);
  // With ids this far apart, the replies over all projects read the records in parts, side by side.
  services.database.execute("UPDATE usage_records SET id = id * 100000", [](SQLite::Statement&) {});
  const test::ServerProcess server;

  // [query, the part of its data, what that is]
  for (const Json& check : R"([
    ["top-stats", "/top_tools", [{"name": "Bash", "tokens": 0, "cost": 0, "calls": 2},
        {"name": "Read", "tokens": 130, "cost": 0, "calls": 2}, {"name": "unknown", "tokens": 30, "cost": 0, "calls": 1},
        {"name": "Edit", "tokens": 50, "cost": 0, "calls": 1}]],
    ["top-stats?project_id=q", "/top_tools", [{"name": "unknown", "tokens": 30, "cost": 0, "calls": 1},
        {"name": "Bash", "tokens": 0, "cost": 0, "calls": 1}, {"name": "Read", "tokens": 30, "cost": 0, "calls": 1}]],
    ["top-stats?start_date=2025-03-01T10:00:01&end_date=2025-03-02", "/top_tools", [
        {"name": "unknown", "tokens": 30, "cost": 0, "calls": 1}, {"name": "Bash", "tokens": 0, "cost": 0, "calls": 1},
        {"name": "Read", "tokens": 30, "cost": 0, "calls": 1}]],
    ["top-stats?end_date=2025-03-01T10:00:03", "/top_tools", [{"name": "Bash", "tokens": 0, "cost": 0, "calls": 1},
        {"name": "Edit", "tokens": 50, "cost": 0, "calls": 1}, {"name": "Read", "tokens": 100, "cost": 0, "calls": 1}]],
    ["top-stats", "/top_models", [{"name": "m2", "tokens": 300, "cost": 0.5, "messages": 2},
        {"name": "unknown", "tokens": 80, "cost": 0.0, "messages": 2}, {"name": "m1", "tokens": 51, "cost": 3.6, "messages": 2}]],
    ["top-stats?display_currency=USD&project_id=q", "/top_models", [{"name": "m1", "tokens": 0, "cost": 0.5, "messages": 0}]],
    ["top-stats", "/top_providers", [{"name": "unknown", "tokens": 351, "cost": 3.6, "messages": 4},
        {"name": "x", "tokens": 50, "cost": 0.5, "messages": 1}, {"name": "y", "tokens": 30, "cost": 0.0, "messages": 1}]],
    ["top-stats?start_date=2025-03-01T09:59", "/top_agents", [{"name": "unknown", "tokens": 331, "cost": 3.6, "messages": 4},
        {"name": "planner", "tokens": 50, "cost": 0.0, "messages": 1}, {"name": "coder", "tokens": 0, "cost": 0.5, "messages": 0}]],
    ["top-stats", "/top_agents", [{"name": "unknown", "tokens": 331, "cost": 3.6, "messages": 4},
        {"name": "coder", "tokens": 50, "cost": 0.5, "messages": 1}, {"name": "planner", "tokens": 50, "cost": 0.0, "messages": 1}]],
    ["timeline", "", [
        {"timestamp": "2025-03-01T00:00:00Z", "tokens": 401, "cost": 0.5, "messages": 5, "sessions": 1},
        {"timestamp": "2025-03-02T00:00:00Z", "tokens": 30, "cost": 3.6, "messages": 1, "sessions": 2},
        {"timestamp": "2025-03-03T00:00:00Z", "tokens": 0, "cost": 0.0, "messages": 0, "sessions": 0}]],
    ["timeline?project_id=q&granularity=hour&display_currency=USD", "", [
        {"timestamp": "2025-03-01T10:00:00Z", "tokens": 0, "cost": 0.0, "messages": 0, "sessions": 0},
        {"timestamp": "2025-03-02T09:00:00Z", "tokens": 0, "cost": 0.0, "messages": 0, "sessions": 0},
        {"timestamp": "2025-03-02T10:00:00Z", "tokens": 0, "cost": 0.0, "messages": 0, "sessions": 2},
        {"timestamp": "2025-03-02T12:00:00Z", "tokens": 0, "cost": 0.5, "messages": 0, "sessions": 0}]],
    ["timeline?start_date=2025-03-01T10:00:05&end_date=2025-03-02", "", [
        {"timestamp": "2025-03-01T00:00:00Z", "tokens": 300, "cost": 0.5, "messages": 2, "sessions": 0}]],
    ["global?display_currency=USD", "/projects", [
        {"project_id": "p", "name": "p", "total_tokens": 351, "total_cost": 0.5, "messages": 4, "tool_calls": 3,
         "errors": 0, "sessions": 1, "throughput": 0, "error_rate": 0, "cache_hit_rate": 0},
        {"project_id": "q", "name": "q", "total_tokens": 0, "total_cost": 0.5, "messages": 0, "tool_calls": 3,
         "errors": 0, "sessions": 2, "throughput": 0, "error_rate": 0, "cache_hit_rate": 0},
        {"project_id": "r", "name": "r", "total_tokens": 80, "total_cost": 0.0, "messages": 2, "tool_calls": 0,
         "errors": 1, "sessions": 0, "throughput": 0, "error_rate": 0, "cache_hit_rate": 0}]],
    ["global?project_id=p&start_date=2025-03-02", "/projects", [
        {"project_id": "q", "name": "q", "total_tokens": 0, "total_cost": 3.6, "messages": 0, "tool_calls": 1,
         "errors": 0, "sessions": 2, "throughput": 0, "error_rate": 0, "cache_hit_rate": 0},
        {"project_id": "r", "name": "r", "total_tokens": 30, "total_cost": 0.0, "messages": 1, "tool_calls": 0,
         "errors": 1, "sessions": 0, "throughput": 0, "error_rate": 0, "cache_hit_rate": 0}]],
    ["global", "/total", {"total_tokens": 431, "total_cost": 4.1, "total_input_tokens": 400, "total_output_tokens": 1,
        "total_cache_read": 30, "total_cache_creation": 0, "messages": 6, "tool_calls": 6, "errors": 1, "sessions": 2,
        "throughput": 0.27, "error_rate": 8.33, "cache_hit_rate": 6.98}],
    ["usage?project_id=p&end_date=2025-03-01T10:05", "", {"total_tokens": 351, "total_cost": 0.0,
        "total_input_tokens": 350, "total_output_tokens": 1, "total_cache_read": 0, "total_cache_creation": 0,
        "messages": 4, "tool_calls": 3, "errors": 0, "sessions": 1, "throughput": 324.0, "error_rate": 0.0,
        "cache_hit_rate": 0.0}]])"_j) {
    const Json data = server.get("/api/analytics/" + check[0].get<std::string>()).json()["data"];
    EXPECT_EQ(data[Json::json_pointer(check[1].get<std::string>())], check[2]) << check[0] << check[1];
  }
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
      INSERT INTO usage_records (timestamp, event_type, tool_name, session_id, input_tokens)
          VALUES ('2025-03-01T10:00:00+00:00', 'tool_call', 'Read', '', 0),
                 ('2025-03-01T10:00:01+00:00', 'agent_usage', '', '', 5),
                 ('2025-03-01T10:00:02+00:00', 'tool_call', 'Grep', NULL, 0),
                 ('2025-03-01T10:00:03+00:00', 'agent_usage', '', NULL, 7);
      CREATE TRIGGER refuse BEFORE UPDATE OF cost_usd ON usage_records BEGIN SELECT raise(ABORT, 'disk full'); END)");
  const core::UsageQuery in_yuan = {.display_currency = "CNY"};
  EXPECT_EQ(services.usage.get_usage_summary(in_yuan).total_cost, 51);

  open_file().exec("DROP TRIGGER refuse");
  EXPECT_EQ(services.usage.get_usage_summary(in_yuan).total_cost, 7.3296);

  open_file().exec("UPDATE usage_records SET cost_usd = 2");
  EXPECT_EQ(server::Services().usage.get_usage_summary({}).total_cost, 4);
  // By the index that the file got at its first opening; counts that the old rows lack count as 0, and a call without
  // a session is followed by no message of its session.
  EXPECT_EQ(services.usage.get_top_tools({}), R"([{"name": "Grep", "tokens": 0, "cost": 0, "calls": 1},
      {"name": "Read", "tokens": 5, "cost": 0, "calls": 1}])"_j);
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

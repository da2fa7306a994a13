#include "core/usage/migration.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.db.usage_db");

/// A rate below this is the column's default, and no rate of the yuan.
constexpr double LEAST_REAL_RATE = 1.01;

struct RepricedRun {
  std::int64_t id;
  double cost;
  std::string currency;
  double rate;
};

std::vector<RepricedRun> reprice_runs(const SQLite::Database& reader, Pricing& pricing, double current_rate) {
  SQLite::Statement row(reader, R"(
      SELECT id, coalesce(nullif(model, ''), 'unknown') AS model, exchange_rate,
             input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens
      FROM usage_records WHERE event_type = 'agent_stats' AND (input_tokens > 0 OR output_tokens > 0))");
  const auto integer = [&](const char* column) { return row.getColumn(column).getInt64(); };
  std::vector<RepricedRun> runs;
  while (row.executeStep()) {
    const std::string model = row.getColumn("model").getString();
    const double dollars =
        pricing.calculate_cost(model, {integer("input_tokens"), integer("output_tokens"), integer("cache_read_tokens"),
                                       integer("cache_creation_tokens")});
    const std::string currency = pricing.get_currency(model);
    const double stored_rate = row.getColumn("exchange_rate").getDouble();
    const double rate = stored_rate > LEAST_REAL_RATE ? stored_rate : current_rate;
    runs.push_back({integer("id"), text::round(currency == "CNY" ? dollars * rate : dollars, 6), currency, rate});
  }
  return runs;
}

void store_corrections(SQLite::Database& writer, const std::vector<RepricedRun>& runs, double current_rate) {
  const auto execute = [&](const char* sql, const auto&... values) {
    SQLite::Statement statement(writer, sql);
    SQLite::bind(statement, values...);
    statement.exec();
  };
  for (const auto prefix : USD_MODEL_PREFIXES) {
    execute("UPDATE usage_records SET currency = 'USD' WHERE currency != 'USD' AND instr(lower(model), ?)",
            std::string(prefix));
  }
  execute(
      "UPDATE usage_records SET exchange_rate = ?1 "
      "WHERE exchange_rate IS NULL OR (exchange_rate < ?2 AND exchange_rate != ?1)",
      current_rate, LEAST_REAL_RATE);
  for (const auto& run : runs) {
    execute("UPDATE usage_records SET cost_usd = ?, currency = ?, exchange_rate = ? WHERE id = ?", run.cost,
            run.currency, run.rate, run.id);
  }
  execute("INSERT INTO _data_migrations VALUES (1, 'fix_currency_and_cost', ?)", time::utc_iso());
}

}  // namespace

void DataMigration::run() try {
  if (state_ == State::done) return;
  if (!is_applied()) {
    // Before the lock: getting the rate may wait for a thread that is refreshing it.
    const double current_rate = pricing_.yuan_per_dollar();
    const std::lock_guard lock(mutex_);
    if (!is_applied()) fix_currency_and_cost(current_rate);
  }
  state_ = State::done;
} catch (const std::runtime_error& error) {
  logger.exception(error, "[数据迁移] 执行失败，将在下次启动时重试");
  state_ = State::failed;
}

void DataMigration::run_unless_tried() {
  if (state_ == State::untried) run();
}

bool DataMigration::is_applied() {
  const auto reader = database_.open_reader();
  return SQLite::Statement(reader, "SELECT 1 FROM _data_migrations WHERE version = 1").executeStep();
}

void DataMigration::fix_currency_and_cost(double current_rate) {
  logger.info("[迁移 v1] 开始修正 currency / cost_usd / exchange_rate ...");
  const TimePoint start = time::now();
  // Prices may have to be fetched, and no transaction stays open for that.
  const auto runs = reprice_runs(database_.open_reader(), pricing_, current_rate);
  database_.transact([&](SQLite::Database& writer) { store_corrections(writer, runs, current_rate); });
  logger.info("[迁移 v1] 完成: 重算 {} 条 agent_stats，耗时 {:.2f}s，当前汇率 {:.4f}", runs.size(),
              std::chrono::duration<double>(time::now() - start).count(), current_rate);
}

}  // namespace quorvin::core

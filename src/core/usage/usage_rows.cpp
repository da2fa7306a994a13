#include "core/usage/usage_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

namespace quorvin::core {
namespace {

constexpr int STEPS_BETWEEN_STOP_CHECKS = 100'000;

struct Condition {
  std::string UsageQuery::*value;
  const char* sql;
};

constexpr std::array<Condition, 3> CONDITIONS = {{
    {&UsageQuery::project_id, " AND project_id = ?"},
    {&UsageQuery::start_date, " AND timestamp >= ?"},
    {&UsageQuery::end_date, " AND timestamp <= ?"},
}};

// In spite of its name, cost_usd is in the record's own currency.
const char* cost_in(std::string_view currency) {
  if (currency == "CNY") return "iif(currency = 'CNY', cost_usd, cost_usd * coalesce(exchange_rate, 1.0))";
  if (currency == "USD") return "iif(currency = 'CNY', cost_usd / coalesce(nullif(exchange_rate, 0), 1.0), cost_usd)";
  return "cost_usd";
}

std::string expand(std::string_view sql, const UsageQuery& query, bool has_ids) {
  std::string filter = "TRUE";
  for (const auto& condition : CONDITIONS) {
    if (!(query.*condition.value).empty()) filter += condition.sql;
  }
  if (has_ids) filter += " AND id BETWEEN ? AND ?";
  return fmt::format(fmt::runtime(sql), fmt::arg("filter", filter), fmt::arg("cost", cost_in(query.display_currency)));
}

int is_stopped(void* token) {
  return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

}  // namespace

UsageRows::UsageRows(Database::Connection connection, std::string_view sql, const UsageQuery& query,
                     std::stop_token stop, std::optional<IdRange> ids)
    : stop_(std::move(stop)), connection_(std::move(connection)) {
  sqlite3* const handle = connection_.getHandle();
  const std::string expanded = expand(sql, query, ids.has_value());
  if (const int result = sqlite3_prepare_v2(handle, expanded.c_str(), -1, &statement_, nullptr); result != SQLITE_OK) {
    throw SQLite::Exception(handle, result);
  }
  int parameter = 0;
  for (const auto& condition : CONDITIONS) {
    if (const std::string& value = query.*condition.value; !value.empty()) {
      sqlite3_bind_text(statement_, ++parameter, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
  }
  if (ids) {
    sqlite3_bind_int64(statement_, ++parameter, ids->first);
    sqlite3_bind_int64(statement_, ++parameter, ids->last);
  }
  sqlite3_progress_handler(handle, STEPS_BETWEEN_STOP_CHECKS, is_stopped, &stop_);
}

UsageRows::~UsageRows() {
  sqlite3_finalize(statement_);
}

bool UsageRows::next() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw SQLite::Exception(connection_.getHandle(), result);
}

bool UsageRows::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t UsageRows::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double UsageRows::number(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string_view UsageRows::text(int column) const {
  const auto* const characters = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (characters == nullptr) return {};
  return {characters, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

}  // namespace quorvin::core

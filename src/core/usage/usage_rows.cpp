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

std::string expand(std::string_view sql, const UsageQuery& query) {
  std::string filter = "TRUE";
  for (const auto& condition : CONDITIONS) {
    if (!(query.*condition.value).empty()) filter += condition.sql;
  }
  return fmt::format(fmt::runtime(sql), fmt::arg("filter", filter), fmt::arg("cost", cost_in(query.display_currency)),
                     fmt::arg("tokens", "(input_tokens + output_tokens + cache_read_tokens + cache_creation_tokens)"));
}

int is_stopped(void* token) {
  return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

}  // namespace

UsageRows::UsageRows(Database::Connection connection, std::string_view sql, const UsageQuery& query,
                     std::stop_token stop)
    : stop_(std::move(stop)), connection_(std::move(connection)), statement_(connection_, expand(sql, query)) {
  int parameter = 0;
  for (const auto& condition : CONDITIONS) {
    if (const std::string& value = query.*condition.value; !value.empty()) statement_.bind(++parameter, value);
  }
  sqlite3_progress_handler(connection_.getHandle(), STEPS_BETWEEN_STOP_CHECKS, is_stopped, &stop_);
}

}  // namespace quorvin::core

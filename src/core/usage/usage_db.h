#pragma once

#include <string>

#include "core/pricing/pricing.h"
#include "core/usage/database.h"
#include "core/usage/migration.h"

namespace quorvin::core {

/// Which records count, and in which currency costs are shown. What is empty doesn't apply.
struct UsageQuery {
  std::string project_id;
  std::string start_date;  ///< Both dates are inclusive, and compared as texts with the UTC time stamps.
  std::string end_date;
  std::string display_currency;  ///< "USD" or "CNY"; anything else sums the costs as they are stored.
};

struct UsageSummary {
  std::int64_t total_tokens = 0;
  double total_cost = 0;
  TokenCounts tokens;
  std::int64_t messages = 0;
  std::int64_t tool_calls = 0;
  std::int64_t errors = 0;
  std::int64_t sessions = 0;
  double throughput = 0;  ///< Tokens per minute.
  double error_rate = 0;  ///< Both rates are percentages.
  double cache_hit_rate = 0;
};

void to_json(Json& json, const UsageSummary& summary);

/// Records what the agents' work costs, and adds it up. Safe to use from any thread; the queries throw on database
/// failures.
struct UsageReaders;

class UsageDb {
 public:
  UsageDb(Database& database, Pricing& pricing) : database_(database), migration_(database, pricing) {}

  /// Stores an event {type, data} of the types agent_usage, agent_stats, tool_call, session_start and error, and
  /// ignores all others. The row is committed shortly, in a group with others; a failure is logged, not thrown. Every
  /// query here waits for it.
  void record_event(std::string_view project_id, const Json& event);
  void record_event(std::string_view project_id, std::string_view type, const Json& data);

  /// Stores the usage of a Messages API reply, under the reply's model unless one is given. Never throws.
  void record_sdk_usage(std::string_view project_id, const Json& response, std::string_view model = "",
                        std::string_view agent_type = "");

  // A stop interrupts a query, which then throws.
  UsageSummary get_usage_summary(const UsageQuery& query, const std::stop_token& stop = {});
  Json get_top_models(const UsageQuery& query, const std::stop_token& stop = {});
  Json get_top_providers(const UsageQuery& query, const std::stop_token& stop = {});
  Json get_top_agents(const UsageQuery& query, const std::stop_token& stop = {});
  Json get_top_tools(const UsageQuery& query, const std::stop_token& stop = {});
  /// {top_models, top_providers, top_tools, top_agents}, quicker than each on its own.
  Json get_top_stats(const UsageQuery& query, const std::stop_token& stop = {});
  /// By the hour for "hour", else by the day.
  Json get_timeline(const UsageQuery& query, std::string_view granularity = "day", const std::stop_token& stop = {});
  /// {total, projects} over all projects, whichever the query names.
  Json get_global_usage(UsageQuery query, const std::stop_token& stop = {});

 private:
  Database::Connection open_reader();
  UsageReaders readers();

  Database& database_;
  DataMigration migration_;
};

}  // namespace quorvin::core

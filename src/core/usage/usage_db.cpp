#include "core/usage/usage_db.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.db.usage_db");

constexpr std::string_view INSERT_RECORD = R"(
    INSERT INTO usage_records (project_id, timestamp, event_type, input_tokens, output_tokens, cache_read_tokens,
        cache_creation_tokens, cost_usd, model, provider, agent_type, tool_name, session_id, currency, exchange_rate)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

}  // namespace

void UsageDb::record_event(std::string_view project_id, const Json& event) {
  record_event(project_id, json::text(event, "type"), json::at(event, "data"));
}

void UsageDb::record_event(std::string_view project_id, std::string_view type, const Json& data) {
  if (!text::is_one_of(type, {"agent_usage", "agent_stats", "tool_call", "session_start", "error"})) return;
  migration_.run_unless_tried();
  database_.execute_soon(
      INSERT_RECORD,
      {std::string(project_id), time::utc_iso(), std::string(type), json::integer(data, "input_tokens"),
       json::integer(data, "output_tokens"), json::integer(data, "cache_read_tokens"),
       json::integer(data, "cache_creation_tokens"), json::number(data, "cost_usd"), json::display(data, "model"),
       json::display(data, "provider"), json::display(data, "agent_type"), json::display(data, "name"),
       json::display(data, "session"), json::display(data, "currency", "USD"), json::number(data, "exchange_rate", 1)});
}

void UsageDb::record_sdk_usage(std::string_view project_id, const Json& response, std::string_view model,
                               std::string_view agent_type) try {
  if (!json::is_set(response, "usage")) return;
  const auto tokens = TokenCounts::from_usage(json::at(response, "usage"));
  record_event(project_id, "agent_usage",
               {{"input_tokens", tokens.input},
                {"output_tokens", tokens.output},
                {"cache_read_tokens", tokens.cache_read},
                {"cache_creation_tokens", tokens.cache_creation},
                {"model", model.empty() ? json::at(response, "model") : Json(model)},
                {"agent_type", agent_type}});
} catch (const std::exception& error) {
  logger.debug("record_sdk_usage 失败: {}", error.what());
}

Database::Connection UsageDb::open_reader() {
  migration_.run();
  return database_.open_reader();
}

}  // namespace quorvin::core

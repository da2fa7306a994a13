// The queries of UsageDb. Tokens are counted by message (agent_usage) and costs by run (agent_stats); a run's record
// repeats the tokens of its messages, so those must not be added again.

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "core/projects/registry.h"
#include "core/usage/usage_db.h"
#include "core/usage/usage_rows.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.db.usage_db");

constexpr const char* SUMMARY = R"(
  SELECT *, input + output + cache_read + cache_creation AS total FROM (
    SELECT total(input_tokens) FILTER (WHERE event_type = 'agent_usage') AS input,
           total(output_tokens) FILTER (WHERE event_type = 'agent_usage') AS output,
           total(cache_read_tokens) FILTER (WHERE event_type = 'agent_usage') AS cache_read,
           total(cache_creation_tokens) FILTER (WHERE event_type = 'agent_usage') AS cache_creation,
           total({cost}) FILTER (WHERE event_type = 'agent_stats') AS cost,
           count() FILTER (WHERE event_type = 'agent_usage') AS messages,
           count() FILTER (WHERE event_type = 'tool_call') AS tool_calls,
           count() FILTER (WHERE event_type = 'error') AS errors,
           count(DISTINCT session_id) FILTER (WHERE event_type = 'session_start') AS sessions,
           min(timestamp) FILTER (WHERE event_type IN ('agent_usage', 'agent_stats')) AS earliest,
           max(timestamp) FILTER (WHERE event_type IN ('agent_usage', 'agent_stats')) AS latest
    FROM usage_records WHERE {filter}))";

/// The totals of each value of an expression, which the rows give as `name`.
std::string totals_by(std::string_view expression, std::string_view order, std::string_view condition = "TRUE") {
  return fmt::format(R"(
      SELECT {} AS name,
             total({{tokens}}) FILTER (WHERE event_type = 'agent_usage') AS tokens,
             total({{cost}}) FILTER (WHERE event_type = 'agent_stats') AS cost,
             count() FILTER (WHERE event_type = 'agent_usage') AS messages,
             count() FILTER (WHERE event_type = 'tool_call') AS tool_calls,
             count() FILTER (WHERE event_type = 'error') AS errors,
             count(DISTINCT session_id) FILTER (WHERE event_type = 'session_start') AS sessions
      FROM usage_records WHERE {{filter}} AND {} GROUP BY name ORDER BY {})",
                     expression, condition, order);
}

// Backwards in time, the message that followed a tool call is the one last seen. At the same instant the call comes
// first, since only a later message counts for it.
constexpr const char* CALLS_AND_MESSAGES_BACKWARDS = R"(
    SELECT event_type, session_id, tool_name, {tokens} AS tokens FROM usage_records
    WHERE event_type = 'agent_usage' OR (event_type = 'tool_call' AND {filter})
    ORDER BY timestamp DESC, event_type DESC, id DESC)";

double cost_of(const UsageRows& row) {
  return text::round(row.number("cost"), 4);
}

std::string or_unknown(const std::string& name) {
  return name.empty() ? "unknown" : name;
}

double percentage(double part, double whole) {
  return whole > 0 ? text::round(part / whole * 100, 2) : 0;
}

double per_minute(double tokens, const std::string& earliest, const std::string& latest) {
  if (earliest == latest) return 0;
  const auto begin = time::parse_iso(earliest);
  const auto end = time::parse_iso(latest);
  if (!begin || !end) {
    logger.debug("Failed to compute throughput from timestamps: {}", begin ? latest : earliest);
    return 0;
  }
  const double minutes = std::chrono::duration<double>(*end - *begin) / 1min;
  return minutes > 0 ? text::round(tokens / minutes, 2) : 0;
}

Json top_by(std::string_view column, Database::Connection reader, const UsageQuery& query,
            const std::stop_token& stop) {
  UsageRows row(std::move(reader), totals_by(column, "tokens DESC", "event_type IN ('agent_usage', 'agent_stats')"),
                query, stop);
  Json top = Json::array();
  while (row.next()) {
    top.push_back({{"name", or_unknown(row.text("name"))},
                   {"tokens", row.integer("tokens")},
                   {"cost", cost_of(row)},
                   {"messages", row.integer("messages")}});
  }
  return top;
}

Json registered_projects() {
  try {
    return ProjectRegistry().load_projects();
  } catch (const std::runtime_error& error) {
    logger.warning("Failed to read projects.json for name mapping: {}", error.what());
    return nullptr;
  }
}

}  // namespace

void to_json(Json& json, const UsageSummary& summary) {
  json = {{"total_tokens", summary.total_tokens},
          {"total_cost", summary.total_cost},
          {"total_input_tokens", summary.tokens.input},
          {"total_output_tokens", summary.tokens.output},
          {"total_cache_read", summary.tokens.cache_read},
          {"total_cache_creation", summary.tokens.cache_creation},
          {"messages", summary.messages},
          {"tool_calls", summary.tool_calls},
          {"errors", summary.errors},
          {"sessions", summary.sessions},
          {"throughput", summary.throughput},
          {"error_rate", summary.error_rate},
          {"cache_hit_rate", summary.cache_hit_rate}};
}

UsageSummary UsageDb::get_usage_summary(const UsageQuery& query, const std::stop_token& stop) {
  UsageRows row(open_reader(), SUMMARY, query, stop);
  row.next();
  const double all_input = row.number("input") + row.number("cache_read") + row.number("cache_creation");
  return {
      .total_tokens = row.integer("total"),
      .total_cost = cost_of(row),
      .tokens = {row.integer("input"), row.integer("output"), row.integer("cache_read"), row.integer("cache_creation")},
      .messages = row.integer("messages"),
      .tool_calls = row.integer("tool_calls"),
      .errors = row.integer("errors"),
      .sessions = row.integer("sessions"),
      .throughput = per_minute(row.number("total"), row.text("earliest"), row.text("latest")),
      .error_rate = percentage(row.number("errors"), row.number("messages") + row.number("tool_calls")),
      .cache_hit_rate = percentage(row.number("cache_read"), all_input)};
}

Json UsageDb::get_top_models(const UsageQuery& query, const std::stop_token& stop) {
  return top_by("model", open_reader(), query, stop);
}

Json UsageDb::get_top_providers(const UsageQuery& query, const std::stop_token& stop) {
  return top_by("provider", open_reader(), query, stop);
}

Json UsageDb::get_top_agents(const UsageQuery& query, const std::stop_token& stop) {
  return top_by("agent_type", open_reader(), query, stop);
}

Json UsageDb::get_top_tools(const UsageQuery& query, const std::stop_token& stop) {
  struct Totals {
    std::uint64_t tokens = 0;
    std::int64_t calls = 0;
  };
  std::map<std::string, Totals> by_tool;
  std::unordered_map<std::string, std::int64_t> next_message_tokens;
  for (UsageRows row(open_reader(), CALLS_AND_MESSAGES_BACKWARDS, query, stop); row.next();) {
    std::int64_t& tokens = next_message_tokens[row.text("session_id")];
    if (row.text("event_type") == "agent_usage") {
      tokens = row.integer("tokens");
    } else {
      Totals& totals = by_tool[row.text("tool_name")];
      totals.tokens += tokens;
      ++totals.calls;
    }
  }

  std::vector<Json> top;
  for (const auto& [name, totals] : by_tool) {
    top.push_back({{"name", or_unknown(name)}, {"tokens", totals.tokens}, {"cost", 0}, {"calls", totals.calls}});
  }
  std::ranges::stable_sort(top, std::greater(), [](const Json& tool) { return json::integer(tool, "calls"); });
  return top;
}

Json UsageDb::get_timeline(const UsageQuery& query, std::string_view granularity, const std::stop_token& stop) {
  const char* bucket =
      granularity == "hour" ? "substr(timestamp, 1, 13) || ':00:00Z'" : "substr(timestamp, 1, 10) || 'T00:00:00Z'";
  Json timeline = Json::array();
  for (UsageRows row(open_reader(), totals_by(bucket, "name"), query, stop); row.next();) {
    timeline.push_back({{"timestamp", row.text("name")},
                        {"tokens", row.integer("tokens")},
                        {"cost", cost_of(row)},
                        {"messages", row.integer("messages")},
                        {"sessions", row.integer("sessions")}});
  }
  return timeline;
}

Json UsageDb::get_global_usage(UsageQuery query, const std::stop_token& stop) {
  query.project_id.clear();
  const Json registered = registered_projects();
  Json projects = Json::array();
  for (UsageRows row(open_reader(), totals_by("project_id", "cost DESC"), query, stop); row.next();) {
    const std::string id = row.text("name");
    projects.push_back({{"project_id", id},
                        {"name", json::display(json::at(registered, id), "name", id)},
                        {"total_tokens", row.integer("tokens")},
                        {"total_cost", cost_of(row)},
                        {"messages", row.integer("messages")},
                        {"tool_calls", row.integer("tool_calls")},
                        {"errors", row.integer("errors")},
                        {"sessions", row.integer("sessions")},
                        {"throughput", 0},
                        {"error_rate", 0},
                        {"cache_hit_rate", 0}});
  }
  return {{"total", get_usage_summary(query, stop)}, {"projects", projects}};
}

}  // namespace quorvin::core

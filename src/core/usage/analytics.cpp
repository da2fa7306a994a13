// The queries of UsageDb. Tokens are counted by message (agent_usage) and costs by run (agent_stats); a run's record
// repeats the tokens of its messages, so those must not be added again.
//
// Each reply reads its records once and adds them up here, all its groups at once: grouping them in SQL would sort
// every record first.

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "core/projects/registry.h"
#include "core/side_by_side.h"
#include "core/usage/usage_db.h"
#include "core/usage/usage_rows.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.db.usage_db");

/// The columns that every query below selects first, in this order; those that it groups by come after them.
enum Column { TYPE, INPUT, OUTPUT, CACHE_READ, CACHE_CREATION, COST, TIMESTAMP, SESSION, GROUPS };

/// The query's records, with the columns in `groups` (each after a comma) and of those only what meets `condition`.
/// Without `times`, the time stamps and sessions read as null.
std::string records(std::string_view groups = "", std::string_view condition = "TRUE", bool times = true) {
  return fmt::format(R"(
      SELECT event_type, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, {{cost}}, {}{}
      FROM usage_records WHERE {{filter}} AND {})",
                     times ? "timestamp, session_id" : "NULL, NULL", groups, condition);
}

// Within each session and backwards in time, the message that followed a tool call is the one last seen. At the same
// instant the call comes first, since only a later message counts for it, and of messages the first recorded comes
// last. The index holds all that is read here, in this order.
enum WalkColumn { IS_CALL, WALK_SESSION, TOOL, MESSAGE_TOKENS };
constexpr const char* CALLS_AND_MESSAGES_BACKWARDS = R"(
    SELECT event_type = 'tool_call', session_id, tool_name, input_tokens, output_tokens, cache_read_tokens,
           cache_creation_tokens
    FROM usage_records INDEXED BY idx_usage_session_time
    WHERE event_type IN ('agent_usage', 'tool_call') AND (event_type = 'agent_usage' OR ({filter}))
    ORDER BY session_id DESC, timestamp DESC, event_type DESC, id DESC)";

enum class Kind { message, run, tool_call, session_start, error, other };

Kind kind_of(std::string_view type) {
  if (type == "agent_usage") return Kind::message;
  if (type == "agent_stats") return Kind::run;
  if (type == "tool_call") return Kind::tool_call;
  if (type == "session_start") return Kind::session_start;
  if (type == "error") return Kind::error;
  return Kind::other;
}

/// All the tokens of a record, from its columns from `first` on; one that isn't set counts as 0.
std::int64_t all_tokens(const UsageRows& row, int first) {
  return row.integer(first) + row.integer(first + 1) + row.integer(first + 2) + row.integer(first + 3);
}

/// What a group of records adds up to.
struct Totals {
  TokenCounts tokens;  ///< Of the messages.
  double cost = 0;     ///< Of the runs.
  std::int64_t messages = 0;
  std::int64_t tool_calls = 0;
  std::int64_t errors = 0;
  std::set<std::string, std::less<>> sessions;  ///< Those started.

  std::int64_t all_tokens() const { return tokens.all(); }

  void merge(const Totals& other) {
    tokens += other.tokens;
    cost += other.cost;
    messages += other.messages;
    tool_calls += other.tool_calls;
    errors += other.errors;
    sessions.insert(other.sessions.begin(), other.sessions.end());
  }

  void add(const UsageRows& row, Kind kind) {
    switch (kind) {
      case Kind::message:
        tokens.input += row.integer(INPUT);
        tokens.output += row.integer(OUTPUT);
        tokens.cache_read += row.integer(CACHE_READ);
        tokens.cache_creation += row.integer(CACHE_CREATION);
        ++messages;
        break;
      case Kind::run:
        cost += row.number(COST);
        break;
      case Kind::tool_call:
        ++tool_calls;
        break;
      case Kind::error:
        ++errors;
        break;
      case Kind::session_start:
        if (const std::string_view session = row.text(SESSION); !row.is_null(SESSION) && !sessions.contains(session)) {
          sessions.emplace(session);
        }
        break;
      case Kind::other:
        break;
    }
  }
};

/// The totals of all records, and the span of time of their messages and runs.
struct Overall : Totals {
  bool is_timed = false;
  std::string earliest;
  std::string latest;

  void add(const UsageRows& row, Kind kind) {
    Totals::add(row, kind);
    if ((kind != Kind::message && kind != Kind::run) || row.is_null(TIMESTAMP)) return;
    span(row.text(TIMESTAMP), row.text(TIMESTAMP));
  }

  void merge(const Overall& other) {
    Totals::merge(other);
    if (other.is_timed) span(other.earliest, other.latest);
  }

 private:
  void span(std::string_view first, std::string_view last) {
    if (!is_timed || first < earliest) earliest = first;
    if (!is_timed || last > latest) latest = last;
    is_timed = true;
  }
};

using Groups = std::map<std::string, Totals, std::less<>>;

/// Groups by name. Records come in runs of the same group, mostly: one of the group before is added without a search.
class Grouping {
 public:
  Grouping() = default;
  Grouping(const Grouping&) = delete;  // The copy's last group would be the original's.
  Grouping(Grouping&&) = default;
  Grouping& operator=(Grouping&&) = default;

  Totals& operator[](std::string_view name) {
    if (last_ == nullptr || name != last_->first) {
      auto known = groups_.find(name);
      if (known == groups_.end()) known = groups_.emplace(name, Totals()).first;
      last_ = &*known;
    }
    return last_->second;
  }

  const Groups& groups() const { return groups_; }

  void merge(const Grouping& other) {
    for (const auto& [name, totals] : other.groups_) (*this)[name].merge(totals);
  }

 private:
  Groups groups_;
  Groups::value_type* last_ = nullptr;
};

/// The groups by the figure that `key` gives, highest first; those of equal figures in the order of their names.
template <class Map>
std::vector<const typename Map::value_type*> ranked(const Map& groups, auto key) {
  std::vector<const typename Map::value_type*> ranked;
  for (const auto& group : groups) ranked.push_back(&group);
  std::ranges::stable_sort(ranked, std::greater(), [&](const auto* group) { return key(group->second); });
  return ranked;
}

/// A query over many records is shared out by their ids among connections that read side by side.
constexpr std::int64_t RECORDS_PER_PART = 200'000;
constexpr std::int64_t MOST_PARTS = 4;

/// The lowest and the highest id of the records, or 0 and 0.
IdRange all_ids(const SQLite::Database& reader) {
  SQLite::Statement span(reader, "SELECT (SELECT min(id) FROM usage_records), (SELECT max(id) FROM usage_records)");
  span.executeStep();
  return {span.getColumn(0).getInt64(), span.getColumn(1).getInt64()};
}

/// What add(part, row) makes of the records of `sql`, of each part of them, merged. Records that were committed
/// while the parts were read count in none: the highest id read before bounds them all.
template <class Part, class Add>
Part add_up(UsageReaders readers, const std::string& sql, const UsageQuery& query, const std::stop_token& stop,
            Add add) {
  const auto read = [&](Database::Connection connection, std::optional<IdRange> range) {
    Part part;
    for (UsageRows row(std::move(connection), sql, query, stop, range); row.next();) add(part, row);
    return part;
  };
  const IdRange ids = all_ids(readers.first);
  const std::int64_t parts = std::min((ids.last - ids.first) / RECORDS_PER_PART, MOST_PARTS);
  // One project's records are few, and read by their index anyway.
  if (parts < 2 || !query.project_id.empty()) return read(std::move(readers.first), std::nullopt);

  const std::int64_t count = ids.last - ids.first + 1;
  std::vector<IdRange> ranges;
  for (std::int64_t part = 0; part < parts; ++part) {
    ranges.push_back({ids.first + count * part / parts, ids.first + count * (part + 1) / parts - 1});
  }
  auto results = side_by_side(ranges, [&](const IdRange& range) { return read(readers.more(), range); });
  for (std::size_t part = 1; part < results.size(); ++part) results.front().merge(results[part]);
  return std::move(results.front());
}

double cost_of(const Totals& totals) {
  return text::round(totals.cost, 4);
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

UsageSummary summary_of(const Overall& all) {
  const TokenCounts& tokens = all.tokens;
  const auto total = static_cast<double>(all.all_tokens());
  const auto all_input = static_cast<double>(tokens.input + tokens.cache_read + tokens.cache_creation);
  return {.total_tokens = all.all_tokens(),
          .total_cost = cost_of(all),
          .tokens = tokens,
          .messages = all.messages,
          .tool_calls = all.tool_calls,
          .errors = all.errors,
          .sessions = std::ssize(all.sessions),
          .throughput = per_minute(total, all.earliest, all.latest),
          .error_rate = percentage(static_cast<double>(all.errors), static_cast<double>(all.messages + all.tool_calls)),
          .cache_hit_rate = percentage(static_cast<double>(tokens.cache_read), all_input)};
}

/// The messages and runs grouped three ways at once.
struct TopGroups {
  Grouping models;
  Grouping providers;
  Grouping agents;

  void merge(const TopGroups& other) {
    models.merge(other.models);
    providers.merge(other.providers);
    agents.merge(other.agents);
  }
};

TopGroups top_groups(UsageReaders readers, const UsageQuery& query, const std::stop_token& stop) {
  // Without the index on the type, which would only lead to most of the table, row by row.
  const std::string sql =
      records(", model, provider, agent_type", "+event_type IN ('agent_usage', 'agent_stats')", false);
  return add_up<TopGroups>(std::move(readers), sql, query, stop, [](TopGroups& top, const UsageRows& row) {
    const Kind kind = kind_of(row.text(TYPE));
    top.models[row.text(GROUPS)].add(row, kind);
    top.providers[row.text(GROUPS + 1)].add(row, kind);
    top.agents[row.text(GROUPS + 2)].add(row, kind);
  });
}

struct Buckets {
  Grouping grouping;
  std::string name;  ///< Of the record's bucket, kept to spare allocations.

  void merge(const Buckets& other) { grouping.merge(other.grouping); }
};

struct ByProject {
  Overall all;
  Grouping projects;

  void merge(const ByProject& other) {
    all.merge(other.all);
    projects.merge(other.projects);
  }
};

Json top_list(const Grouping& grouping) {
  Json top = Json::array();
  for (const auto* group : ranked(grouping.groups(), [](const Totals& totals) { return totals.all_tokens(); })) {
    const auto& [name, totals] = *group;
    top.push_back({{"name", or_unknown(name)},
                   {"tokens", totals.all_tokens()},
                   {"cost", cost_of(totals)},
                   {"messages", totals.messages}});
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

UsageReaders UsageDb::readers() {
  return {open_reader(), [this] { return database_.open_further_reader(); }};
}

UsageSummary UsageDb::get_usage_summary(const UsageQuery& query, const std::stop_token& stop) {
  return summary_of(add_up<Overall>(readers(), records(), query, stop,
                                    [](Overall& all, const UsageRows& row) { all.add(row, kind_of(row.text(TYPE))); }));
}

Json UsageDb::get_top_models(const UsageQuery& query, const std::stop_token& stop) {
  return top_list(top_groups(readers(), query, stop).models);
}

Json UsageDb::get_top_providers(const UsageQuery& query, const std::stop_token& stop) {
  return top_list(top_groups(readers(), query, stop).providers);
}

Json UsageDb::get_top_agents(const UsageQuery& query, const std::stop_token& stop) {
  return top_list(top_groups(readers(), query, stop).agents);
}

Json UsageDb::get_top_tools(const UsageQuery& query, const std::stop_token& stop) {
  struct Tool {
    std::uint64_t tokens = 0;
    std::int64_t calls = 0;
  };
  std::map<std::string, Tool, std::less<>> by_tool;
  bool is_first = true;
  bool is_null_session = false;
  std::string session;
  std::int64_t next_message_tokens = 0;
  for (UsageRows row(open_reader(), CALLS_AND_MESSAGES_BACKWARDS, query, stop); row.next();) {
    if (is_first || row.is_null(WALK_SESSION) != is_null_session || row.text(WALK_SESSION) != session) {
      is_first = false;
      is_null_session = row.is_null(WALK_SESSION);
      session = row.text(WALK_SESSION);
      next_message_tokens = 0;
    }
    if (row.integer(IS_CALL) == 0) {
      // A record without a session has none in common with any other.
      if (!is_null_session) next_message_tokens = all_tokens(row, MESSAGE_TOKENS);
      continue;
    }
    auto tool = by_tool.find(row.text(TOOL));
    if (tool == by_tool.end()) tool = by_tool.emplace(row.text(TOOL), Tool()).first;
    tool->second.tokens += next_message_tokens;
    ++tool->second.calls;
  }

  Json top = Json::array();
  for (const auto* tool : ranked(by_tool, [](const Tool& totals) { return totals.calls; })) {
    const auto& [name, totals] = *tool;
    top.push_back({{"name", or_unknown(name)}, {"tokens", totals.tokens}, {"cost", 0}, {"calls", totals.calls}});
  }
  return top;
}

Json UsageDb::get_top_stats(const UsageQuery& query, const std::stop_token& stop) {
  // The tools read an index and the rest the table: side by side, on two connections.
  auto tools = std::async(std::launch::async, [&, context = current_context()] {
    const ContextScope scope(context);
    return get_top_tools(query, stop);
  });
  const TopGroups top = top_groups(readers(), query, stop);
  return {{"top_models", top_list(top.models)},
          {"top_providers", top_list(top.providers)},
          {"top_tools", tools.get()},
          {"top_agents", top_list(top.agents)}};
}

Json UsageDb::get_timeline(const UsageQuery& query, std::string_view granularity, const std::stop_token& stop) {
  const bool is_hourly = granularity == "hour";
  const std::size_t characters = is_hourly ? 13 : 10;
  const std::string_view rest = is_hourly ? ":00:00Z" : "T00:00:00Z";
  const auto buckets = add_up<Buckets>(readers(), records(), query, stop, [&](Buckets& buckets, const UsageRows& row) {
    const std::string_view time = row.text(TIMESTAMP);
    const std::string_view start = time.substr(0, characters);
    if (std::ranges::all_of(start, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      buckets.name = start;
    } else {
      buckets.name = text::first(time, characters);
    }
    buckets.name += rest;
    buckets.grouping[buckets.name].add(row, kind_of(row.text(TYPE)));
  });
  Json timeline = Json::array();
  for (const auto& [start, totals] : buckets.grouping.groups()) {
    timeline.push_back({{"timestamp", start},
                        {"tokens", totals.all_tokens()},
                        {"cost", cost_of(totals)},
                        {"messages", totals.messages},
                        {"sessions", std::ssize(totals.sessions)}});
  }
  return timeline;
}

Json UsageDb::get_global_usage(UsageQuery query, const std::stop_token& stop) {
  query.project_id.clear();
  const auto usage =
      add_up<ByProject>(readers(), records(", project_id"), query, stop, [](ByProject& usage, const UsageRows& row) {
        const Kind kind = kind_of(row.text(TYPE));
        usage.all.add(row, kind);
        usage.projects[row.text(GROUPS)].add(row, kind);
      });

  const Json registered = registered_projects();
  Json projects = Json::array();
  for (const auto* project : ranked(usage.projects.groups(), [](const Totals& totals) { return totals.cost; })) {
    const auto& [id, totals] = *project;
    projects.push_back({{"project_id", id},
                        {"name", json::display(json::at(registered, id), "name", id)},
                        {"total_tokens", totals.all_tokens()},
                        {"total_cost", cost_of(totals)},
                        {"messages", totals.messages},
                        {"tool_calls", totals.tool_calls},
                        {"errors", totals.errors},
                        {"sessions", std::ssize(totals.sessions)},
                        {"throughput", 0},
                        {"error_rate", 0},
                        {"cache_hit_rate", 0}});
  }
  return {{"total", summary_of(usage.all)}, {"projects", projects}};
}

}  // namespace quorvin::core

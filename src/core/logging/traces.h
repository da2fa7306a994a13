#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

// A trace is a JSON-lines file of what one request, and the work that it started, did: traces/<UTC date>/<id>.jsonl in
// the log folder.
namespace quorvin::core {

Path traces_folder();

/// Where an event comes from. What is left empty is taken from the trace context.
struct TraceLabels {
  std::string trace_id;
  std::string session_id;
  std::string project_id;
  std::string window_id;
  std::string task_type;
  std::string runner_mode;
  std::string source;
};

struct TraceEvent : TraceLabels {
  std::int64_t seq = 0;
  std::string ts;
  std::string event_type;
  Json payload;
};

void to_json(Json& json, const TraceEvent& event);

TraceEvent build_trace_event(std::string event_type, Json payload = {}, TraceLabels labels = {});
/// Writes nothing for an event without a trace id, or with one that holds a separator. Throws std::system_error, also
/// for an id too long to name a file.
void append_trace_event(const TraceEvent& event);
/// Builds and appends.
TraceEvent record_event(std::string event_type, Json payload = {}, TraceLabels labels = {});

/// {trace_id, path, events}; path and events are empty for a trace that is not found.
Json get_trace(const std::string& trace_id);
/// [{trace_id, path, events, updated_at}] of the last three days, the latest first.
Json list_recent_traces(std::size_t limit_traces = 40, std::size_t limit_events = 200);

struct TraceCleanup {
  std::vector<std::string> removed;
  std::vector<std::string> errors;
};

void to_json(Json& json, const TraceCleanup& cleanup);

TraceCleanup cleanup_old_traces(int retention_days = 7, TimePoint now = time::now());

}  // namespace quorvin::core

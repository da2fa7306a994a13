#include "core/logging/traces.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "core/logging/log_folder.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.trace_service");
constexpr int RECENT_DAYS = 3;

std::string day_name(TimePoint now, int days_ago = 0) {
  return time::utc("%Y-%m-%d", now - std::chrono::days(days_ago));
}

constexpr std::string_view EXTENSION = ".jsonl";

std::optional<Path> file_name_of(const std::string& trace_id) {
  const std::string name = trace_id + std::string(EXTENSION);
  return files::is_plain_name(name) ? std::optional(to_path(name)) : std::nullopt;
}

std::vector<Json> read_events(const Path& file) {
  std::vector<Json> events;
  try {
    for (const auto& line : text::lines(files::read_text(file))) {
      if (auto event = json::try_parse(line)) {
        events.push_back(std::move(*event));
      } else if (!text::is_blank(line)) {
        logger.debug("Skipping malformed JSON line in trace file {}", file);
      }
    }
  } catch (const std::system_error& error) {
    logger.debug("Failed to read trace file {}: {}", file, error.what());
  }
  return events;
}

std::vector<Path> recent_files_newest_first() {
  const Path folder = traces_folder();
  std::vector<std::pair<TimePoint, Path>> dated;
  for (int days_ago = 0; days_ago < RECENT_DAYS; ++days_ago) {
    for (const Path& file : files::list(folder / day_name(time::now(), days_ago))) {
      if (file.extension() == EXTENSION) dated.emplace_back(time::modified(file).value_or(TimePoint()), file);
    }
  }
  std::ranges::stable_sort(dated, std::greater(), &std::pair<TimePoint, Path>::first);
  const auto paths = std::views::values(dated);
  return {paths.begin(), paths.end()};
}

}  // namespace

Path traces_folder() {
  return log_folder() / "traces";
}

void to_json(Json& json, const TraceEvent& event) {
  json = {{"trace_id", event.trace_id},
          {"session_id", event.session_id},
          {"project_id", event.project_id},
          {"window_id", event.window_id},
          {"task_type", event.task_type},
          {"runner_mode", event.runner_mode},
          {"source", event.source},
          {"pid", os::own_pid()},
          {"parent_pid", os::parent_pid()},
          {"seq", event.seq},
          {"ts", event.ts},
          {"event_type", event.event_type},
          {"payload", event.payload}};
}

TraceEvent build_trace_event(std::string event_type, Json payload, TraceLabels labels) {
  const TraceContext& context = current_context();
  const auto complete = [](std::string& label, const std::string& from_context) {
    if (label.empty()) label = from_context;
  };
  complete(labels.trace_id, context.trace_id);
  complete(labels.session_id, context.session_id);
  complete(labels.project_id, context.project_id);
  complete(labels.window_id, context.window_id);
  complete(labels.task_type, context.task_type);
  complete(labels.runner_mode, context.runner_mode);
  complete(labels.source, context.source);

  const std::int64_t seq = labels.trace_id == UNSET ? 0 : next_seq();
  if (payload.is_null()) payload = Json::object();
  return {std::move(labels), seq, time::utc_millis(), std::move(event_type), std::move(payload)};
}

void append_trace_event(const TraceEvent& event) {
  const std::string trace_id = text::trim(event.trace_id);
  if (trace_id.empty() || trace_id == UNSET) return;
  const auto name = file_name_of(trace_id);
  if (!name && trace_id.size() + EXTENSION.size() > files::MAX_NAME_BYTES) {
    throw std::system_error(make_error_code(std::errc::filename_too_long), "trace " + text::first(trace_id, 80));
  }
  if (name) os::append_to_file(traces_folder() / day_name(time::now()) / *name, json::spaced(event) + "\n");
}

TraceEvent record_event(std::string event_type, Json payload, TraceLabels labels) {
  TraceEvent event = build_trace_event(std::move(event_type), std::move(payload), std::move(labels));
  append_trace_event(event);
  return event;
}

Json get_trace(const std::string& trace_id) {
  if (const auto name = file_name_of(trace_id)) {
    const auto days = files::list(traces_folder());
    for (const Path& day : std::views::reverse(days)) {
      const Path file = day / *name;
      if (files::exists(file)) return {{"trace_id", trace_id}, {"path", file}, {"events", read_events(file)}};
    }
  }
  return {{"trace_id", trace_id}, {"path", ""}, {"events", Json::array()}};
}

Json list_recent_traces(std::size_t limit_traces, std::size_t limit_events) {
  std::vector<Path> recent = recent_files_newest_first();
  recent.resize(std::min(recent.size(), limit_traces));

  std::vector<Json> traces;
  for (const Path& file : recent) {
    std::vector<Json> events = read_events(file);
    if (events.empty()) continue;
    const std::string updated_at = json::text(events.back(), "ts");
    if (events.size() > limit_events)
      events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(limit_events));
    traces.push_back({{"trace_id", file.stem()}, {"path", file}, {"events", events}, {"updated_at", updated_at}});
  }
  std::ranges::stable_sort(traces, std::greater(), [](const Json& trace) { return json::text(trace, "updated_at"); });
  return traces;
}

void to_json(Json& json, const TraceCleanup& cleanup) {
  json = {{"removed", cleanup.removed}, {"errors", cleanup.errors}};
}

TraceCleanup cleanup_old_traces(int retention_days, TimePoint now) {
  const std::string cutoff = day_name(now, retention_days);
  TraceCleanup cleanup;
  for (const Path& folder : files::list(traces_folder())) {
    const std::string name = to_utf8(folder.filename());
    const bool is_date = name.size() == cutoff.size() && time::parse_iso(name);
    if (!is_date || name >= cutoff || !files::is_folder(folder)) continue;

    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
      logger.warning("Failed to remove old trace dir {}: {}", folder, error.message());
      cleanup.errors.push_back(name + ": " + error.message());
    } else {
      cleanup.removed.push_back(name);
    }
  }
  return cleanup;
}

}  // namespace quorvin::core

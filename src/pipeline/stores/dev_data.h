#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// A project's .delvare/dev: its statistics, why the pipeline last paused it, and whether its initialization still
// awaits its checks. Nothing here throws: a file that can't be read or written is logged, and must not end a run.
namespace quorvin::pipeline {

struct DevTotals {
  std::int64_t total_sessions = 0;
  std::int64_t total_tokens = 0;
};

void to_json(Json& json, const DevTotals& totals);

DevTotals get_current_stats(const Path& project_dir);
/// Counts one session, in the totals and in today's entry of the history. Returns the new totals.
DevTotals increment_session(const Path& project_dir, std::int64_t tokens);

void save_pause_reason(const Path& project_dir, std::string_view reason, const Json& detail = {});
/// {reason, detail, timestamp}
std::optional<Json> load_pause_reason(const Path& project_dir);
void clear_pause_reason(const Path& project_dir);

/// Marks the initializer's work as not yet checked, from before the initializer runs until the checks that follow it
/// have judged what it wrote. So an initializer that was cut short, by a pause or by the server's end, leaves the mark,
/// and its files are checked before anything works on them.
void set_initialization_unchecked(const Path& project_dir, bool unchecked);
bool is_initialization_unchecked(const Path& project_dir);

}  // namespace quorvin::pipeline

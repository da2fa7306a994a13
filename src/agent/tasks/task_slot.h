#pragma once

#include <compare>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/logging/trace_context.h"

namespace quorvin::agent {

inline constexpr const char* DEV_TASK = "dev";
inline constexpr const char* BUG_FIX_TASK = "dev-bug-fix";
inline constexpr const char* TESTING_TASK = "testing";
inline constexpr const char* UAT_TASK = "uat";
inline constexpr const char* RUNTIME_TASK = "runtime";
inline constexpr const char* PRODUCT_GEN_TASK = "product_gen";
inline constexpr const char* INSTALL_TASK = "install";

struct TaskKey {
  auto operator<=>(const TaskKey&) const = default;

  std::string owner;  ///< A project's id, or an install job's.
  std::string type;
};

/// The terminal ones come last.
enum class TaskState { idle, starting, running, interrupting, failed, cancelled, completed, timed_out };

std::string_view to_string(TaskState state);
bool is_terminal(TaskState state);

/// What is known of the work that runs, or last ran, under one key. Times are local ISO texts, but for one.
struct TaskInfo {
  /// Begins the record of new work, in the current trace.
  void register_task(TaskState first_state, std::string mode);
  /// Also records the move in the work's trace.
  void transition_state(TaskState next, const std::string& reason = "");

  TaskKey key;
  std::string trace_id = core::UNSET;
  TaskState state = TaskState::idle;
  std::string runner_mode = core::UNSET;
  std::string window_id = core::UNSET;
  std::optional<std::string> created_at;
  Json started_at;  ///< Unix seconds; null once the work has ended.
  std::optional<std::string> ended_at;
  std::optional<std::string> last_event_at;
  std::string last_error;
};

void to_json(Json& json, const TaskInfo& info);

}  // namespace quorvin::agent

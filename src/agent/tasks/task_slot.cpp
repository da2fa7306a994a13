#include "agent/tasks/task_slot.h"

#include <utility>

#include "core/logging/logger.h"
#include "core/logging/traces.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.services.cli_task_manager");

}  // namespace

std::string_view to_string(TaskState state) {
  constexpr std::string_view NAMES[] = {"idle",   "starting",  "running",   "interrupting",
                                        "failed", "cancelled", "completed", "timed_out"};
  return NAMES[static_cast<int>(state)];
}

bool is_terminal(TaskState state) {
  return state >= TaskState::failed;
}

void TaskInfo::register_task(TaskState first_state, std::string mode) {
  trace_id = core::current_context().trace_id;
  state = first_state;
  runner_mode = std::move(mode);
  window_id = core::UNSET;
  last_event_at = time::local_iso();
  if (!created_at) created_at = last_event_at;
  started_at = time::to_epoch_seconds();
  ended_at.reset();
  last_error.clear();
}

void TaskInfo::transition_state(TaskState next, const std::string& reason) {
  const TaskState previous = std::exchange(state, next);
  last_event_at = time::local_iso();
  if (is_terminal(next)) ended_at = last_event_at;
  if (next == TaskState::failed && !reason.empty()) last_error = reason;
  if (trace_id == core::UNSET) return;

  try {
    core::record_event("state_transition", {{"from", to_string(previous)}, {"to", to_string(next)}, {"reason", reason}},
                       {.trace_id = trace_id,
                        .project_id = key.owner,
                        .window_id = window_id,
                        .task_type = key.type,
                        .runner_mode = runner_mode,
                        .source = "backend"});
  } catch (const std::system_error& error) {
    logger.warning("trace 写入失败: {}", error.what());
  }
}

void to_json(Json& json, const TaskInfo& info) {
  json = {{"project_id", info.key.owner},        {"task_type", info.key.type},      {"trace_id", info.trace_id},
          {"state", to_string(info.state)},      {"runner_mode", info.runner_mode}, {"window_id", info.window_id},
          {"created_at", info.created_at},       {"started_at", info.started_at},   {"ended_at", info.ended_at},
          {"last_event_at", info.last_event_at}, {"last_error", info.last_error}};
}

}  // namespace quorvin::agent

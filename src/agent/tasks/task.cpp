#include "agent/tasks/task_registry.h"
#include "base/json_choice.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/logging/traces.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.services.cli_task_manager");

constexpr std::string_view CACHEABLE_EVENT_TYPES[] = {"error",       "skill_end",      "tool_call",       "agent_text",
                                                      "turn_start",  "agent_stats",    "agent_usage",     "skill_start",
                                                      "tool_result", "system_message", "command_detected"};

}  // namespace

EventCallback Task::on_event(EventFilter filter) const {
  return [task = *this, filter = std::move(filter)](const Json& event) {
    try {
      task.handle_event(event, filter);
    } catch (const std::exception& error) {
      logger.error("[{} on_event] 事件处理异常: {}", task.key().type, error.what());
    }
  };
}

void Task::handle_event(Json event, const EventFilter& filter) const {
  trace(event);
  follow(event);
  try {
    registry_->usage_.record_event(key().owner, event);
  } catch (const std::exception& error) {
    logger.warning("[{} on_event] SQLite 写入失败: {}", key().type, error.what());
  }

  const std::string type = json::text(event, "type");
  const std::optional<Json> frame = filter ? filter(event) : std::optional<Json>(std::move(event));
  if (frame && !send(*frame, text::is_one_of(type, CACHEABLE_EVENT_TYPES) ? Replay::yes : Replay::no)) {
    logger.debug("[{} on_event] WS 未绑定, 跳过转发: {}", key().type, type);
  }
}

/// Records the event in its trace, and stamps it with that record's labels.
void Task::trace(Json& event) const {
  std::unique_lock lock(registry_->mutex_);
  const TaskInfo& info = claim_->slot.info;
  core::TraceLabels labels{.trace_id = json::first_set(event, {"trace_id"}, info.trace_id),
                           .session_id = json::text(event, "session_id"),
                           .project_id = key().owner,
                           .window_id = json::first_set(event, {"window_id"}, info.window_id),
                           .task_type = json::first_set(event, {"task_type"}, key().type),
                           .runner_mode = json::first_set(event, {"runner_mode"}, info.runner_mode),
                           .source = json::first_set(event, {"source"}, "backend")};
  lock.unlock();

  const core::TraceEvent record = core::build_trace_event(json::text(event, "type", "unknown"),
                                                          as_event_data(json::at(event, "data")), std::move(labels));
  try {
    core::append_trace_event(record);
  } catch (const std::system_error& error) {
    logger.warning("[{} on_event] trace 写入失败: {}", key().type, error.what());
  }
  event.update({{"trace_id", record.trace_id},
                {"window_id", record.window_id},
                {"task_type", record.task_type},
                {"runner_mode", record.runner_mode},
                {"source", record.source},
                {"ts", record.ts},
                {"seq", record.seq}});
}

/// Brings the slot up to date with a stamped event.
void Task::follow(const Json& event) const {
  const std::lock_guard lock(registry_->mutex_);
  if (!claim_->holds_slot()) return;
  TaskInfo& info = claim_->slot.info;
  info.trace_id = json::text(event, "trace_id");
  info.runner_mode = json::text(event, "runner_mode");
  info.window_id = json::text(event, "window_id");
  info.last_event_at = time::local_iso();

  const std::string type = json::text(event, "type");
  if (text::is_one_of(type, {"turn_start", "agent_start", "process_spawned"})) {
    info.transition_state(TaskState::running);
  } else if (type == "error") {
    info.transition_state(TaskState::failed, json::display(json::at(event, "data"), "message"));
  }
}

void Task::note_error(const std::string& message) const {
  const std::lock_guard lock(registry_->mutex_);
  if (claim_->holds_slot()) claim_->slot.info.last_error = message;
}

bool Task::send(const Json& frame, Replay replay) const {
  const std::string text = json::compact(frame);
  const std::lock_guard lock(registry_->mutex_);
  CLITaskManager::Slot& slot = claim_->slot;
  if (stopped() && slot.latest != claim_) return false;  // The client would take it for the successor's.
  if (replay == Replay::yes && claim_->holds_slot()) slot.cached_events.push_back(text);
  return slot.send(text);
}

void Task::keep_for_replay(const Json& frame) const {
  const std::lock_guard lock(registry_->mutex_);
  if (claim_->holds_slot()) claim_->slot.cached_events.push_back(json::compact(frame));
}

void Task::cleanup(std::optional<TaskState> final_state) const {
  const std::lock_guard lock(registry_->mutex_);
  if (!claim_->holds_slot()) return;
  TaskInfo& info = claim_->slot.info;
  const TaskState state = final_state.value_or(info.state);
  info.transition_state(is_terminal(state) ? state : TaskState::completed, info.last_error);
  claim_->slot.release();
  logger.info("清理任务: project={}, type={}", key().owner, key().type);
}

}  // namespace quorvin::agent

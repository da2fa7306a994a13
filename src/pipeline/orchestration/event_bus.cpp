#include "pipeline/orchestration/event_bus.h"

#include <array>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/agent_log.h"
#include "core/logging/logger.h"
#include "core/settings/config.h"
#include "core/usage/usage_db.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.event_bus");

constexpr auto CACHEABLE_EVENT_TYPES = std::to_array<std::string_view>({"error",
                                                                        "status",
                                                                        "agent_end",
                                                                        "api_error",
                                                                        "tool_call",
                                                                        "agent_text",
                                                                        "turn_start",
                                                                        "agent_start",
                                                                        "agent_stats",
                                                                        "agent_usage",
                                                                        "session_end",
                                                                        "tool_result",
                                                                        "session_start",
                                                                        "feature_locked",
                                                                        "system_message",
                                                                        "feature_updated",
                                                                        "retry_exhausted",
                                                                        "feature_unlocked",
                                                                        "validation_start",
                                                                        "milestone_resumed",
                                                                        "requirement_added",
                                                                        "validation_failed",
                                                                        "validation_passed",
                                                                        "features_completed",
                                                                        "milestone_checkpoint"});

Json event_of(std::string_view type, Json data) {
  return {{"type", type}, {"data", std::move(data)}};
}

void note_locked_feature(ProjectState& state, const Json& event) {
  if (const auto id = as_feature_id(json::at(event, {"data", "feature_id"}))) state.set_current_feature_id(*id);
}

void hide_seed_password(Json& checkpoint) {
  const Json& account = json::object(checkpoint, "seed_account");
  if (!account.empty()) checkpoint["seed_account"] = {{"username", json::at(account, "username")}};
}

void write_log(const ProjectState& state, const Json& event) {
  Json entry = {{"timestamp", time::local_iso()},
                {"project_id", state.project_id()},
                {"type", json::at(event, "type")},
                {"data", json::at(event, "data")}};
  if (entry["type"] == "milestone_checkpoint") hide_seed_password(entry["data"]);
  try {
    core::write_agent_log(core::agent_log_path(state.project_dir()), entry);
  } catch (const std::system_error& error) {
    logger.error("[_write_log] 写入日志失败: {}", error.what());
  }
}

void deliver(const std::string& frame, const EventBus::Listener& listener) {
  try {
    listener(frame);
  } catch (const std::exception& error) {
    logger.debug("[_emit] 监听器失败: {}", error.what());
  }
}

}  // namespace

void EventBus::emit(const std::string& project_id, const Json& event) {
  const std::string type = json::text(event, "type");
  const ProjectStatePtr state = states_.find(project_id);
  if (state) {
    if (type == "feature_locked") note_locked_feature(*state, event);
    write_log(*state, event);
  } else {
    logger.debug("[_write_log] 项目 {} 没有运行状态，现有: [{}]", project_id, text::join(states_.project_ids(), ", "));
  }
  record_usage(project_id, event);
  const auto alert = state && type == "session_end" ? due_cost_alert(*state) : std::nullopt;

  const std::string frame = json::compact(event);
  Channel& channel = channel_of(project_id);
  const std::lock_guard lock(channel.mutex);
  if (text::is_one_of(type, CACHEABLE_EVENT_TYPES)) channel.replay_cache.push_back(frame);
  for (const Listener& listener : channel.listeners) {
    if (alert) deliver(*alert, listener);
    deliver(frame, listener);
  }
}

void EventBus::emit(const std::string& project_id, std::string_view type, Json data) {
  emit(project_id, event_of(type, std::move(data)));
}

EventBus::Subscription EventBus::add_listener(const std::string& project_id, Listener listener) {
  Channel& channel = channel_of(project_id);
  const std::lock_guard lock(channel.mutex);
  const ProjectStatePtr state = states_.find(project_id);
  const RunStatus status =
      state ? state->shown_status(tasks_.has_running_task({project_id, agent::DEV_TASK})) : RunStatus::idle;
  deliver(json::compact(event_of("status", to_string(status))), listener);
  for (const std::string& frame : channel.replay_cache) deliver(frame, listener);
  return {channel, channel.listeners.insert(channel.listeners.end(), std::move(listener))};
}

void EventBus::reset_replay_cache(const std::string& project_id) {
  Channel& channel = channel_of(project_id);
  const std::lock_guard lock(channel.mutex);
  channel.replay_cache.clear();
}

EventBus::Channel& EventBus::channel_of(const std::string& project_id) {
  const std::lock_guard lock(mutex_);
  return channels_[project_id];
}

void EventBus::record_usage(const std::string& project_id, const Json& event) {
  try {
    usage_.record_event(project_id, event);
  } catch (const std::exception& error) {
    logger.debug("[_emit] SQLite 写入失败: {}", error.what());
  }
}

std::optional<std::string> EventBus::due_cost_alert(ProjectState& state) {
  const double threshold = config_.cost_alert_threshold();
  if (threshold <= 0 || state.cost_alert_sent) return std::nullopt;
  try {
    const core::UsageSummary usage = usage_.get_usage_summary({.project_id = state.project_id()});
    const double cost = text::round(usage.total_cost, 4);
    if (cost < threshold || state.cost_alert_sent.exchange(true)) return std::nullopt;
    const Json alert = {{"estimated_cost", cost},
                        {"threshold", threshold},
                        {"total_tokens", usage.total_tokens},
                        {"message", fmt::format("项目累计费用已达 ${:.2f}，超过预警阈值 ${:.2f}", cost, threshold)}};
    return json::compact(event_of("cost_alert", alert));
  } catch (const std::exception& error) {
    logger.debug("[_emit] 费用预警检查失败: {}", error.what());
    return std::nullopt;
  }
}

EventBus::Subscription::~Subscription() {
  const std::lock_guard lock(channel_.mutex);
  channel_.listeners.erase(listener_);
}

}  // namespace quorvin::pipeline

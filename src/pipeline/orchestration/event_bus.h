#pragma once

#include <deque>
#include <functional>
#include <list>

#include "agent/tasks/task_registry.h"
#include "pipeline/orchestration/project_states.h"

namespace quorvin::core {
class Config;
class UsageDb;
}  // namespace quorvin::core

namespace quorvin::pipeline {

/// Takes each event {type, data} of a project's development to its agent.log, the usage database, the replay cache and
/// its listeners. Safe to use from any thread.
class EventBus {
 public:
  /// Gets each event as one line of JSON, on the emitting thread. It is called under the lock that keeps the project's
  /// events in order, so it must neither wait nor use the bus.
  using Listener = std::function<void(const std::string& frame)>;

  class Subscription;

  EventBus(const ProjectStates& states, const agent::CLITaskManager& tasks, const core::Config& config,
           core::UsageDb& usage)
      : states_(states), tasks_(tasks), config_(config), usage_(usage) {}

  /// A sink that fails is logged, and keeps the event from no other.
  void emit(const std::string& project_id, const Json& event);
  void emit(const std::string& project_id, std::string_view type, Json data);

  /// The listener gets the project's status, the cached events of its current run, and from then on each new event,
  /// with no gap and no overlap between these, for as long as the result exists.
  [[nodiscard]] Subscription add_listener(const std::string& project_id, Listener listener);

  void reset_replay_cache(const std::string& project_id);

 private:
  struct Channel {
    std::mutex mutex;
    std::deque<std::string> replay_cache;
    std::list<Listener> listeners;
  };

  Channel& channel_of(const std::string& project_id);
  void record_usage(const std::string& project_id, const Json& event);
  /// The frame to send when the project's cost has reached the threshold, once for each run state.
  std::optional<std::string> due_cost_alert(ProjectState& state);

  const ProjectStates& states_;
  const agent::CLITaskManager& tasks_;
  const core::Config& config_;
  core::UsageDb& usage_;

  std::mutex mutex_;
  std::map<std::string, Channel> channels_;  ///< None is ever removed.
};

class EventBus::Subscription {
 public:
  Subscription(const Subscription&) = delete;
  ~Subscription();

 private:
  friend EventBus;

  Subscription(Channel& channel, std::list<Listener>::iterator listener) : channel_(channel), listener_(listener) {}

  Channel& channel_;
  const std::list<Listener>::iterator listener_;
};

}  // namespace quorvin::pipeline

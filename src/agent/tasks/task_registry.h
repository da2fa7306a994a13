#pragma once

#include <map>
#include <vector>

#include "agent/runner/events.h"
#include "agent/tasks/task_slot.h"
#include "core/background.h"
#include "core/usage/usage_db.h"
#include "http/websocket.h"

namespace quorvin::agent {

class Task;

/// Turns a runner event into the frame that a client gets, or into none.
using EventFilter = std::function<std::optional<Json>(const Json& event)>;

/// Whether a client that connects while the work runs gets a frame too.
enum class Replay { no, yes };

struct TaskOptions {
  std::string runner_mode = core::UNSET;
  bool trace_start = true;  ///< Otherwise the slot is simply "running", with no move recorded.
};

/// The server's long work, at most one piece for each key, and the socket that follows it. Safe to use from any thread.
///
/// Work is stopped through its Task's token alone. Hand that to each runner, child and wait, however many there are,
/// and a cancel or the shutdown ends them all.
class CLITaskManager {
 public:
  using Work = std::function<void(const Task&)>;

  explicit CLITaskManager(core::UsageDb& usage) : usage_(usage) {}
  ~CLITaskManager() { stop_and_join(); }

  /// Claims the slot and runs `work` on a thread of its own; false when the slot is taken or the server is shutting
  /// down. The slot is cleaned up when the work ends, as failed if it throws.
  [[nodiscard]] bool run_background_task(const TaskKey& key, Work work, const TaskOptions& options = {});

  bool has_running_task(const TaskKey& key) const;
  /// Waits for the slot's latest work to return, also when it was cancelled; false when the limit is reached first.
  bool wait_until_ended(const TaskKey& key, const WaitLimit& limit) const;

  /// Stops the work, waits up to 5 s for it, and frees the slot. False only when the key has no slot.
  bool cancel_task(const TaskKey& key);
  /// Stops the work, and leaves the rest to it.
  void request_stop(const TaskKey& key);

  /// Makes the slot when there is none.
  TaskInfo get_task_info(const TaskKey& key);
  /// Of all slots, the oldest first.
  std::vector<TaskInfo> snapshot_tasks() const;

  /// The socket takes the place of the one that was bound, and with Replay::yes first gets what it has missed.
  void attach_websocket(const TaskKey& key, const http::SocketPtr& socket, Replay replay);
  /// Does nothing when another one has been bound since.
  void detach_websocket(const TaskKey& key, const http::SocketPtr& socket);
  /// To the bound socket; false when there is none that is open.
  bool send(const TaskKey& key, const Json& frame);

  bool is_shutting_down() const;
  /// For the shutdown: stops all work, and refuses more.
  void kill_all_tasks_sync();
  /// The same, and waits. Work may use any service, so this comes before one is destroyed.
  void stop_and_join();

 private:
  friend class Task;
  struct Slot;

  struct Claim {
    bool holds_slot() const { return slot.holder == this; }

    Slot& slot;
    std::stop_source stop;
    std::thread::id thread;
    bool ended = false;
  };

  struct Slot {
    bool is_running() const { return holder != nullptr; }
    bool send(const std::string& frame) const { return socket && socket->send_text(frame); }
    void release();

    TaskInfo info;
    std::shared_ptr<Claim> latest;
    const Claim* holder = nullptr;  ///< The latest claim, until it is cleaned up or cancelled.
    std::vector<std::string> cached_events;
    http::SocketPtr socket;
  };

  Slot& slot_for(const TaskKey& key);
  void carry_out(const Work& work, const Task& task);

  core::UsageDb& usage_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any work_ended_;
  std::map<TaskKey, Slot> slots_;
  std::vector<const Slot*> slots_by_age_;
  bool shutting_down_ = false;

  core::BackgroundTasks threads_;
};

/// One piece of work's hold on its slot. Copies may go to other threads. Once the slot is freed, nothing done through
/// them changes it, so late work can't disturb its successor.
class Task {
 public:
  const TaskKey& key() const { return claim_->slot.info.key; }

  /// Once stopped it stays so.
  std::stop_token stop() const { return claim_->stop.get_token(); }
  bool stopped() const { return stop().stop_requested(); }

  /// The callback for this work's runners: it traces each event, records its usage, moves the slot's state, and sends
  /// it on, with Replay::yes where its type is worth that. It never throws.
  EventCallback on_event(EventFilter filter = {}) const;

  /// A frame of the work's own, to the socket that is bound at this moment; false when there is none that is open.
  bool send(const Json& frame, Replay replay) const;
  /// A frame that only the clients get who connect from now on.
  void keep_for_replay(const Json& frame) const;

  /// A failure that the work outlives, as the slot's last error.
  void note_error(const std::string& message) const;

  /// Frees the slot before the work returns: ahead of a last frame, or to start the next work. Without a final state it
  /// ends as completed, unless its last event was an error.
  void cleanup(std::optional<TaskState> final_state = {}) const;

 private:
  friend class CLITaskManager;

  Task(CLITaskManager& registry, std::shared_ptr<CLITaskManager::Claim> claim)
      : registry_(&registry), claim_(std::move(claim)) {}

  void handle_event(Json event, const EventFilter& filter) const;
  void trace(Json& event) const;
  void follow(const Json& event) const;

  CLITaskManager* registry_;
  std::shared_ptr<CLITaskManager::Claim> claim_;
};

}  // namespace quorvin::agent

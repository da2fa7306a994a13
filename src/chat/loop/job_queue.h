#pragma once

#include <memory>

#include "core/background.h"

namespace quorvin::chat {

/// Runs jobs one after the other, in the order they came, on a thread that exists only while there are any.
class JobQueue {
 public:
  explicit JobQueue(core::BackgroundTasks& threads) : threads_(threads) {}

  /// The job must not throw.
  void push(ThreadGroup::Work job);
  /// Drops the jobs that have not begun, and waits for the one that has.
  void abandon(const std::stop_token& stop);

 private:
  /// Shared with the thread, as a job may be the last owner of the queue.
  struct State {
    void drain(const std::stop_token& stop);

    std::mutex mutex;
    std::condition_variable_any drained;
    std::deque<ThreadGroup::Work> jobs;
    bool draining = false;
  };

  core::BackgroundTasks& threads_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvin::chat

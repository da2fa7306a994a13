#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <thread>

#include "os/wait.h"

namespace quorvin {

/// Owns threads that come and go, so that none is detached and none outlives its owner. Declare it as the last member:
/// its threads are then joined before what they use is destroyed.
class ThreadGroup {
 public:
  using Work = std::function<void(std::stop_token)>;

  ~ThreadGroup() { stop_and_join(); }

  /// Runs `work`, which must not throw, on a new thread, and returns the means to stop that one. After stop_and_join()
  /// nothing is started, and the source is one that can't stop anything.
  std::stop_source spawn(Work work);

  void stop_and_join();

 private:
  struct Member {
    std::atomic<bool> finished = false;
    std::jthread thread;
  };

  std::mutex mutex_;
  std::list<Member> members_;
  bool stopped_ = false;
};

/// Runs each job at once: on an idle thread when there is one, else on a new one. Threads that stay idle end.
class WorkerPool {
 public:
  explicit WorkerPool(Duration idle_lifetime = 30s) : idle_lifetime_(idle_lifetime) {}
  ~WorkerPool() { stop_and_join(); }

  /// The job must not throw; its token tells of the pool's stop. False when the pool has stopped or the system has no
  /// thread to give.
  [[nodiscard]] bool submit(ThreadGroup::Work job);

  /// Returns once every job that was accepted has run.
  void stop_and_join();

 private:
  void serve(const std::stop_token& stop);

  const Duration idle_lifetime_;

  std::mutex mutex_;
  std::condition_variable_any job_added_;
  std::deque<ThreadGroup::Work> jobs_;
  std::size_t idle_ = 0;
  bool stopped_ = false;

  ThreadGroup workers_;
};

}  // namespace quorvin

#include "base/threads.h"

#include <utility>

namespace quorvin {

std::stop_source ThreadGroup::spawn(Work work) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return std::stop_source(std::nostopstate);
  members_.remove_if([](const Member& member) { return member.finished.load(); });

  std::list<Member> added(1);  // Joins the others only once its thread exists.
  Member& member = added.front();
  member.thread = std::jthread([&member, work = std::move(work)](std::stop_token stop) mutable {
    std::exchange(work, nullptr)(std::move(stop));  // What it captured is gone before the thread counts as finished.
    member.finished = true;
  });
  members_.splice(members_.end(), added);
  return member.thread.get_stop_source();
}

void ThreadGroup::stop_and_join() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  std::list<Member> leaving = std::exchange(members_, {});
  lock.unlock();
  for (Member& member : leaving) member.thread.request_stop();
}

bool WorkerPool::submit(ThreadGroup::Work job) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return false;
  if (idle_ <= jobs_.size()) {
    try {
      workers_.spawn([this](const std::stop_token& stop) { serve(stop); });
    } catch (const std::system_error&) {
      return false;
    }
    ++idle_;
  }
  jobs_.push_back(std::move(job));
  job_added_.notify_one();
  return true;
}

void WorkerPool::stop_and_join() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  workers_.stop_and_join();
}

void WorkerPool::serve(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (WaitLimit(stop, idle_lifetime_).wait(job_added_, lock, [&] { return !jobs_.empty(); })) {
    ThreadGroup::Work job = std::move(jobs_.front());
    jobs_.pop_front();
    --idle_;
    lock.unlock();
    std::exchange(job, nullptr)(stop);
    lock.lock();
    ++idle_;
  }
  --idle_;
}

}  // namespace quorvin

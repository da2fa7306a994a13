#include "chat/loop/job_queue.h"

namespace quorvin::chat {

void JobQueue::push(ThreadGroup::Work job) {
  const std::lock_guard lock(state_->mutex);
  if (!state_->draining) {
    const auto drain = [state = state_](const std::stop_token& stop) { state->drain(stop); };
    state_->draining = threads_.start("chat message", drain).stop_possible();
  }
  if (state_->draining) state_->jobs.push_back(std::move(job));
}

void JobQueue::abandon(const std::stop_token& stop) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.clear();
  WaitLimit(stop).wait(state_->drained, lock, [&] { return !state_->draining; });
}

void JobQueue::State::drain(const std::stop_token& stop) {
  std::unique_lock lock(mutex);
  while (!jobs.empty()) {
    const ThreadGroup::Work job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    if (!stop.stop_requested()) job(stop);
    lock.lock();
  }
  draining = false;
  drained.notify_all();
}

}  // namespace quorvin::chat

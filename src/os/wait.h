#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quorvin {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

/// When a wait gives up: at a stop request or once the time-out has passed, counted from the construction. A default
/// one never does. One limit can span several waits.
class WaitLimit {
 public:
  WaitLimit() = default;
  WaitLimit(std::stop_token stop, std::optional<Duration> timeout = {}) : stop_(std::move(stop)) {
    if (timeout) deadline_ = Clock::now() + *timeout;
  }
  template <class Count, class Unit>
  WaitLimit(std::chrono::duration<Count, Unit> timeout) : WaitLimit({}, timeout) {}

  bool stopped() const { return stop_.stop_requested(); }
  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }
  bool reached() const { return stopped() || expired(); }

  /// Waits until `ready()`, or the limit; returns `ready()`.
  bool wait(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock, auto ready) const {
    return deadline_ ? changed.wait_until(lock, stop_, *deadline_, ready) : changed.wait(lock, stop_, ready);
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
};

inline void sleep_until(const WaitLimit& limit) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  limit.wait(never, lock, [] { return false; });
}

/// False when a stop request cut the sleep short.
inline bool sleep_for(Duration duration, const std::stop_token& stop) {
  sleep_until(WaitLimit(stop, duration));
  return !stop.stop_requested();
}

}  // namespace quorvin

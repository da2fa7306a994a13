#pragma once

#include <functional>
#include <memory>

#include "base/either_stop.h"
#include "os/wait.h"

namespace quorvin {

/// A value that is slow to get and good for a while. It is loaded at the first use after it went stale, by one thread,
/// while the others wait for that one's result.
template <class Value>
class Refreshing {
 public:
  /// Always gives a value, and promptly once its token is stopped.
  using Load = std::function<Value(const std::stop_token&)>;

  Refreshing(Duration lifetime, std::stop_token shutdown, Load load)
      : lifetime_(lifetime), shutdown_(std::move(shutdown)), load_(std::move(load)) {}

  /// What a stopped caller gets is a makeshift, and is not kept for the others.
  std::shared_ptr<Value> get(const std::stop_token& caller) {
    std::unique_lock lock(mutex_);
    if (is_fresh()) return value_;

    const EitherStop either(caller, shutdown_);
    const bool my_turn = loaded_.wait(lock, either.token(), [&] { return !loading_; });
    if (is_fresh()) return value_;
    if (my_turn) loading_ = true;
    lock.unlock();

    std::shared_ptr<Value> value;
    std::exception_ptr failure;
    try {
      value = std::make_shared<Value>(load_(either.token()));
    } catch (...) {
      failure = std::current_exception();
    }
    if (my_turn) end_turn(either.token().stop_requested() ? nullptr : value);
    if (failure) std::rethrow_exception(failure);
    return value;
  }

 private:
  bool is_fresh() const { return value_ && std::chrono::system_clock::now() < stale_at_; }

  void end_turn(std::shared_ptr<Value> value) {
    const std::lock_guard lock(mutex_);
    loading_ = false;
    value_ = std::move(value);
    stale_at_ = std::chrono::system_clock::now() + lifetime_;
    loaded_.notify_all();
  }

  const Duration lifetime_;
  const std::stop_token shutdown_;
  const Load load_;

  std::mutex mutex_;
  std::condition_variable_any loaded_;
  bool loading_ = false;
  std::shared_ptr<Value> value_;
  std::chrono::system_clock::time_point stale_at_;  ///< By the wall clock, which runs on while a laptop sleeps.
};

}  // namespace quorvin

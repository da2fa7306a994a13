#include "http/websocket.h"

namespace quorvin::http {
bool WebSocket::Queue::push(std::string frame) {
  if (bytes_ > limit_) return false;
  bytes_ += frame.size();
  frames_.push_back(std::move(frame));
  return true;
}

std::optional<std::string> WebSocket::Queue::pop() {
  if (frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  bytes_ -= frame.size();
  return frame;
}

bool WebSocket::send_text(std::string frame) {
  const std::lock_guard lock(mutex_);
  if (closed_ || disconnected_) return false;
  const bool was_idle = outgoing_.empty();
  if (!outgoing_.push(std::move(frame))) {
    drop_connection();
    return false;
  }
  if (was_idle && wake_) wake_();
  return true;
}

std::optional<std::string> WebSocket::receive(const WaitLimit& limit) {
  std::unique_lock lock(mutex_);
  limit.wait(changed_, lock, [&] { return !incoming_.empty() || closed_ || disconnected_; });
  return closed_ ? std::nullopt : incoming_.pop();
}

void WebSocket::close(int code, std::string reason) {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = {code, std::move(reason)};
  changed_.notify_all();
  if (wake_) wake_();
}

bool WebSocket::is_open() const {
  const std::lock_guard lock(mutex_);
  return !closed_ && !disconnected_;
}

void WebSocket::attach(std::function<void()> wake) {
  const std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void WebSocket::deliver(std::string frame) {
  const std::lock_guard lock(mutex_);
  if (!incoming_.push(std::move(frame))) drop_connection();
  changed_.notify_all();
}

std::optional<std::string> WebSocket::take_outgoing() {
  const std::lock_guard lock(mutex_);
  return outgoing_.pop();
}

std::optional<WebSocket::CloseReason> WebSocket::due_close() const {
  const std::lock_guard lock(mutex_);
  return outgoing_.empty() ? closed_ : std::nullopt;
}

bool WebSocket::is_disconnected() const {
  const std::lock_guard lock(mutex_);
  return disconnected_;
}

void WebSocket::disconnect() {
  const std::lock_guard lock(mutex_);
  wake_ = nullptr;
  drop_connection();
}

void WebSocket::drop_connection() {
  disconnected_ = true;
  outgoing_ = Queue(MAX_OUTGOING_BYTES);
  changed_.notify_all();
  if (wake_) wake_();
}

}  // namespace quorvin::http

#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "os/wait.h"

namespace quorvin::http {

/// The server's end of one WebSocket: two ordered queues. Any thread may use it, also after the connection is gone, and
/// only receive() ever waits. One that no connection carries is what tests hand to a service.
class WebSocket {
 public:
  struct CloseReason {
    int code = 1000;
    std::string text;
  };

  /// False when the socket is closed. A client that leaves 8 MB unread is dropped.
  bool send(const Json& frame) { return send_text(json::compact(frame)); }
  bool send_text(std::string frame);

  /// The client's next frame. None when the limit is reached, when we have closed, or when the client has left and all
  /// that it sent has been received.
  std::optional<std::string> receive(const WaitLimit& limit = {});

  /// Closes behind the frames that are queued.
  void close(int code = 1000, std::string reason = "");
  bool is_open() const;

  // The connection's side.

  /// `wake` is called, under this object's lock, whenever there is something new to take.
  void attach(std::function<void()> wake);
  void deliver(std::string frame);
  std::optional<std::string> take_outgoing();
  /// Set once we have closed and the last frame has been taken.
  std::optional<CloseReason> due_close() const;
  bool is_disconnected() const;
  void disconnect();

 private:
  class Queue {
   public:
    explicit Queue(std::size_t limit) : limit_(limit) {}

    /// False when it is too full. A frame of any size goes into one that is not.
    bool push(std::string frame);
    std::optional<std::string> pop();
    bool empty() const { return frames_.empty(); }

   private:
    std::size_t limit_;
    std::deque<std::string> frames_;
    std::size_t bytes_ = 0;
  };

  // A handler takes what comes in at once. What goes out waits for the client, and one that has let 8 MB pile up
  // has stopped reading: it is dropped rather than let the server's memory grow with every event.
  static constexpr std::size_t MAX_INCOMING_BYTES = 128 << 20;
  static constexpr std::size_t MAX_OUTGOING_BYTES = 8 << 20;

  void drop_connection();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> wake_;
  Queue incoming_{MAX_INCOMING_BYTES};
  Queue outgoing_{MAX_OUTGOING_BYTES};
  std::optional<CloseReason> closed_;
  bool disconnected_ = false;
};

using SocketPtr = std::shared_ptr<WebSocket>;

}  // namespace quorvin::http

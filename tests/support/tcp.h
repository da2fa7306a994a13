#pragma once

#include <string>
#include <string_view>

#include "os/native_posix.h"

namespace quorvin::test {

/// A free loopback port that the system gives to nobody else while this lives. Connections to it are refused until a
/// server, which may still take it, listens there.
class ReservedPort {
 public:
  ReservedPort();

  int number() const { return number_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(number_); }

 private:
  os::Descriptor socket_;
  int number_ = 0;
};

/// A bare connection to a loopback port, for what no HTTP client would send. Waiting in vain throws.
class TcpConnection {
 public:
  explicit TcpConnection(int port);

  void send(std::string_view bytes);
  /// From now on the system keeps little of what is left unread, so that a peer that goes on sending soon has to hold
  /// the rest itself.
  void shrink_receive_buffer();
  /// Fewer only when the peer has closed.
  std::string receive(std::size_t count = SIZE_MAX);
  /// Up to and including `end`.
  std::string receive_through(std::string_view end);

 private:
  os::Descriptor socket_;
};

}  // namespace quorvin::test

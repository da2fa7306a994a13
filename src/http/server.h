#pragma once

#include <memory>

#include "http/router.h"

namespace quorvin::http {

/// What an application puts around its routes.
class Middleware {
 public:
  virtual ~Middleware() = default;

  /// May answer a request or a WebSocket handshake before its body is read. On the I/O thread.
  virtual std::optional<Response> screen(const Request&) const { return std::nullopt; }

  /// Runs around each HTTP handler, on that handler's thread. An Error that the handler throws has become a response
  /// by then; any other exception that leaves here is answered with status 500.
  virtual Response handle(const Request& request, const Handler& next) const { return next(request); }

  /// The same around each WebSocket handler; an exception closes the socket with code 1011.
  virtual void handle_socket(const Request&, const std::function<void()>& next) const { next(); }

  /// On the I/O thread.
  virtual void answered(const Request&, int /*status*/) const {}
};

/// An HTTP/1.1 and WebSocket server on 127.0.0.1. One thread does all I/O; handlers run on a pool that grows on demand.
class Server {
 public:
  /// Takes the port (0: any free one), or throws std::system_error. Clients wait until start().
  explicit Server(int port);
  ~Server();

  int port() const;

  /// Both must stay as they are until stop() has returned.
  void start(const Router& router, const Middleware& middleware);

  /// Tells the handlers through Request::stop, closes the WebSockets, waits for the handlers, gives their replies a
  /// moment to leave, and drops every connection.
  void stop();

 private:
  class Engine;

  std::unique_ptr<Engine> engine_;
};

}  // namespace quorvin::http

#pragma once

#include <mutex>

#include "http/server.h"
#include "support/client.h"

namespace quorvin::test {

/// An HTTP server inside the test, to play an outside service or to try routes. It remembers the requests.
class ScriptedServer : public Client {
 public:
  using Script = std::function<void(http::RouteGroup)>;

  /// `script` adds the routes. Their handlers run on other threads.
  explicit ScriptedServer(const Script& script) : ScriptedServer(script, std::make_unique<http::Server>(0)) {}

  std::vector<http::Request> requests() const { return recorder_.requests(); }
  void stop() { server_->stop(); }

 private:
  class Recorder final : public http::Middleware {
   public:
    http::Response handle(const http::Request& request, const http::Handler& next) const override;
    std::vector<http::Request> requests() const;

   private:
    mutable std::mutex mutex_;
    mutable std::vector<http::Request> requests_;
  };

  ScriptedServer(const Script& script, std::unique_ptr<http::Server> server);

  Recorder recorder_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace quorvin::test

#include "support/scripted_server.h"

namespace quorvin::test {

ScriptedServer::ScriptedServer(const Script& script, std::unique_ptr<http::Server> server)
    : Client(server->port()), server_(std::move(server)) {
  script(router_.under(""));
  server_->start(router_, recorder_);
}

http::Response ScriptedServer::Recorder::handle(const http::Request& request, const http::Handler& next) const {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  return next(request);
}

std::vector<http::Request> ScriptedServer::Recorder::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quorvin::test

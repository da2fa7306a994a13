#pragma once

#include "http/server.h"
#include "server/origin_policy.h"

namespace quorvin::server {

/// What every request passes: the origin policy, and then the trace context with its log lines and trace events.
class LogContextMiddleware final : public http::Middleware {
 public:
  explicit LogContextMiddleware(int port) : origin_policy_(port) {}

  std::optional<http::Response> screen(const http::Request& request) const override;
  http::Response handle(const http::Request& request, const http::Handler& next) const override;
  void handle_socket(const http::Request& request, const std::function<void()>& next) const override;
  void answered(const http::Request& request, int status) const override;

 private:
  const OriginPolicy origin_policy_;
};

}  // namespace quorvin::server

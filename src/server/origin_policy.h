#pragma once

#include <optional>

#include "http/request.h"

namespace quorvin::server {

/// Keeps other web pages out. The server runs commands for whoever can reach it, and a browser lets any page send
/// simple requests and open WebSockets to this machine, if need be through a DNS name that is rebound to it.
class OriginPolicy {
 public:
  explicit OriginPolicy(int port) : port_(std::to_string(port)) {}

  /// The refusal of a foreign request, or the answer to a preflight. None for a request that may pass.
  std::optional<http::Response> screen(const http::Request& request) const;

  /// Lets the page that sent an admitted request read the response.
  static void share(const http::Request& request, http::Response& response);

 private:
  std::string port_;
};

}  // namespace quorvin::server

#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "http/headers.h"
#include "os/wait.h"

namespace quorvin::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;  ///< http or https.
  Headers headers;
  std::string body;
  Duration timeout = 30s;  ///< For the whole exchange.
  bool follow_redirects = false;

  /// These set the body and its content type.
  ClientRequest& with_json(const Json& value);
  ClientRequest& with_form(const Parameters& fields);
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  /// Throws json::ParseError.
  Json json() const { return json::parse(body); }
};

/// No response came. The text never holds the URL's path or query, where a token may stand.
class ClientError : public std::runtime_error {
 public:
  enum class Kind {
    unreachable,  ///< Refused, no such host, or no trusted TLS connection.
    timed_out,
    stopped,
    other,
  };

  ClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

/// One exchange; any status is a response. Certificates are checked against SSL_CERT_FILE when that is set. The
/// environment's proxy is used for all hosts but this machine.
ClientResponse fetch(const ClientRequest& request, const std::stop_token& stop = {});

}  // namespace quorvin::http

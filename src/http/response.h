#pragma once

#include <concepts>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "http/headers.h"

namespace quorvin::http {

struct Response {
  /// A handler that has JSON to say, or a record with a to_json, just returns it.
  template <class Value>
  Response(const Value& value) requires std::constructible_from<Json, const Value&> : Response(json(Json(value))) {}

  static Response json(const Json& value, int status = 200);
  static Response text(std::string text, int status = 200);
  static Response html(std::string page, int status = 200);
  static Response bytes(std::string bytes, std::string content_type, int status = 200);
  /// Sent piece by piece, with the content type of its extension.
  static Response file(const Path& file);
  static Response redirect(std::string location, int status = 307);

  Response&& with_header(std::string name, std::string value) &&;
  /// Has the browser save it under that name, which may hold any character.
  Response&& as_download(std::string_view name) &&;

  int status = 200;
  Headers headers;
  std::string body;
  Path body_file;  ///< When given, the body in place of `body`.

 private:
  Response() = default;
};

/// Thrown by a handler, or by what it calls, to answer the request with something other than the result.
class Error : public std::runtime_error {
 public:
  /// {"detail": detail}
  Error(int status, const Json& detail);
  /// Any other shape.
  static Error with_body(int status, const Json& body);

  const Response& response() const { return response_; }

 private:
  Response response_;
};

/// By the extension; application/octet-stream for one that is not known.
std::string content_type_of(const Path& file);

}  // namespace quorvin::http

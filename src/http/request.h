#pragma once

#include <stop_token>
#include <string>

#include "http/fields.h"
#include "http/form.h"
#include "http/headers.h"

namespace quorvin::http {

/// The typed readers throw validation_error(); see Fields for the types.
struct Request {
  std::string method;
  std::string path;       ///< Percent-decoded.
  std::string raw_query;  ///< Without the "?".
  Headers headers;
  std::string body;
  Parameters path_parameters;  ///< Those of the route that took the request.
  std::stop_token stop;        ///< Tells of the server's shutdown; pass it to whatever may take long.

  template <class T = std::string>
  T param(std::string_view name) const {
    return path_fields().required<T>(name);
  }

  template <class T = std::string>
  std::optional<T> query(std::string_view name, const Range& range = {}) const {
    return query_fields().optional<T>(name, range);
  }

  template <class T = std::string>
  T required_query(std::string_view name, const Range& range = {}) const {
    return query_fields().required<T>(name, range);
  }

  /// The body, which must be a JSON object.
  Fields json() const;
  /// The same, but no body at all counts as an empty object.
  Fields optional_json() const;
  /// The body, which may be any JSON value.
  Json json_value() const;

  Form form() const;

 private:
  Fields path_fields() const;
  Fields query_fields() const;
};

}  // namespace quorvin::http

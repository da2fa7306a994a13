#include "server/origin_policy.h"

#include "base/text.h"

namespace quorvin::server {
namespace {

using http::Response;

bool is_this_machine(std::string_view host) {
  if (const auto colon = host.find_last_not_of("0123456789"); colon != host.npos && host[colon] == ':') {
    host = host.substr(0, colon);
  }
  return text::is_one_of(text::lower(host), {"127.0.0.1", "localhost", "[::1]"});
}

Response answer_preflight(const http::Request& request) {
  Response response = Response::text("OK")
                          .with_header("access-control-allow-methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT")
                          .with_header("access-control-max-age", "600");
  if (const auto wanted = request.headers.get("access-control-request-headers")) {
    response.headers.add("access-control-allow-headers", *wanted);
  }
  OriginPolicy::share(request, response);
  return response;
}

}  // namespace

std::optional<Response> OriginPolicy::screen(const http::Request& request) const {
  // Only the first field of a name is judged below, and whatever reads another would be fooled.
  for (const std::string_view name : {"Host", "Origin"}) {
    if (request.headers.count(name) > 1) {
      return Response::json({{"detail", "Duplicate " + std::string(name) + " header"}}, 400);
    }
  }
  if (const auto host = request.headers.get("host"); host && !is_this_machine(*host)) {
    return Response::json({{"detail", "Host not allowed"}}, 403);
  }
  const auto origin = request.headers.get("origin");
  if (!origin) return std::nullopt;
  if (*origin != "http://127.0.0.1:" + port_ && *origin != "http://localhost:" + port_) {
    return Response::json({{"detail", "Origin not allowed"}}, 403);
  }
  if (request.method == "OPTIONS" && request.headers.get("access-control-request-method")) {
    return answer_preflight(request);
  }
  return std::nullopt;
}

void OriginPolicy::share(const http::Request& request, Response& response) {
  if (const auto origin = request.headers.get("origin")) {
    response.headers.set("access-control-allow-origin", *origin);
    response.headers.add("vary", "Origin");
  }
}

}  // namespace quorvin::server

#include "http/router.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace quorvin::http {

RouteGroup Router::under(std::string prefix) {
  return {*this, std::move(prefix)};
}

void Router::add(Route route) {
  std::vector<Segment> segments;
  for (const std::string& segment : text::split(route.path.substr(1), "/")) {
    if (!segment.starts_with('{')) {
      segments.push_back({Segment::Kind::literal, segment});
    } else {
      segments.push_back({segment.ends_with(":path}") ? Segment::Kind::rest : Segment::Kind::parameter,
                          segment.substr(1, segment.find_first_of(":}") - 1)});
    }
  }
  entries_.push_back({std::move(route), std::move(segments)});
}

const Route& Router::find(Request& request) const {
  const Route* route = best_fit(request.method, request);
  return route ? *route : unrouted_;
}

const Route* Router::find_socket(Request& request) const {
  return best_fit("", request);
}

std::vector<const Route*> Router::routes() const {
  std::vector<const Route*> all;
  for (const Entry& entry : entries_) all.push_back(&entry.route);
  return all;
}

const Route* Router::best_fit(std::string_view method, Request& request) const {
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    if (entry.route.method == method && entry.fits(request.path) && (!best || entry.is_more_literal_than(*best))) {
      best = &entry;
    }
  }
  if (!best) return nullptr;
  best->fits(request.path, &request.path_parameters);
  return &best->route;
}

Response Router::refuse(const Request& request) const {
  std::set<std::string> allowed;
  for (const Entry& entry : entries_) {
    if (entry.route.handler && entry.fits(request.path)) allowed.insert(entry.route.method);
  }
  if (allowed.empty()) return Response::json({{"detail", "Not Found"}}, 404);
  return Response::json({{"detail", "Method Not Allowed"}}, 405).with_header("allow", text::join(allowed, ", "));
}

bool Router::Entry::fits(std::string_view path, Parameters* parameters) const {
  for (const Segment& segment : segments) {
    if (!path.starts_with('/')) return false;
    path.remove_prefix(1);
    const auto value = segment.kind == Segment::Kind::rest ? path : path.substr(0, path.find('/'));
    path.remove_prefix(value.size());

    if (segment.kind == Segment::Kind::literal) {
      if (value != segment.text) return false;
    } else if (segment.kind == Segment::Kind::parameter && value.empty()) {
      return false;
    } else if (parameters) {
      parameters->emplace_back(segment.text, value);
    }
  }
  return path.empty();
}

bool Router::Entry::is_more_literal_than(const Entry& other) const {
  const auto [ours, theirs] = std::ranges::mismatch(segments, other.segments, {}, &Segment::kind, &Segment::kind);
  return ours != segments.end() && theirs != other.segments.end() && ours->kind == Segment::Kind::literal;
}

void RouteGroup::websocket(std::string_view path, SocketHandler handler) {
  router_.add({.path = prefix_ + std::string(path), .socket_handler = std::move(handler)});
}

void RouteGroup::add(std::string method, std::string_view path, Handler handler) {
  router_.add({.method = std::move(method), .path = prefix_ + std::string(path), .handler = std::move(handler)});
}

}  // namespace quorvin::http

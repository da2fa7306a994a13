#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/websocket.h"

namespace quorvin::http {

/// A plain blocking function on a worker thread; it may take minutes without delaying any other.
using Handler = std::function<Response(const Request&)>;

/// Runs on a worker thread once the handshake is done, usually as a loop over receive(). The socket closes when it
/// returns.
using SocketHandler = std::function<void(const Request&, const SocketPtr&)>;

struct Route {
  std::string method;  ///< Empty for a WebSocket.
  std::string path;    ///< "{name}" takes one segment, a final "{name:path}" all the rest.
  Handler handler;
  SocketHandler socket_handler;
  bool instant = false;  ///< The handler never blocks, and is run by the I/O thread itself.
};

class RouteGroup;

/// The route table. Of the routes that fit a request, the one wins that has a literal segment where the other first
/// has a parameter; failing that, the one that was added first.
class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;

  RouteGroup under(std::string prefix);
  void add(Route route);

  /// Also sets the request's path parameters. Where no route fits, it gives one that answers 404 or 405.
  const Route& find(Request& request) const;
  /// Null where no route fits.
  const Route* find_socket(Request& request) const;

  std::vector<const Route*> routes() const;

 private:
  struct Segment {
    enum class Kind { literal, parameter, rest } kind;
    std::string text;
  };

  struct Entry {
    Route route;
    std::vector<Segment> segments;

    bool fits(std::string_view path, Parameters* parameters = nullptr) const;
    bool is_more_literal_than(const Entry& other) const;
  };

  const Route* best_fit(std::string_view method, Request& request) const;
  Response refuse(const Request& request) const;

  std::deque<Entry> entries_;
  const Route unrouted_{.handler = [this](const Request& request) { return refuse(request); }};
};

/// Adds routes to a table, with a prefix before their paths.
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}

  void get(std::string_view path, Handler handler) { add("GET", path, std::move(handler)); }
  void post(std::string_view path, Handler handler) { add("POST", path, std::move(handler)); }
  void put(std::string_view path, Handler handler) { add("PUT", path, std::move(handler)); }
  void patch(std::string_view path, Handler handler) { add("PATCH", path, std::move(handler)); }
  void del(std::string_view path, Handler handler) { add("DELETE", path, std::move(handler)); }
  void websocket(std::string_view path, SocketHandler handler);

 private:
  void add(std::string method, std::string_view path, Handler handler);

  Router& router_;
  std::string prefix_;
};

}  // namespace quorvin::http

#include "http/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/text.h"
#include "base/threads.h"
#include "os/file.h"
#include "os/platform.h"

namespace quorvin::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = beast::http;
using beast::error_code;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;

constexpr std::uint32_t MAX_HEADER_BYTES = 60 << 10;
constexpr std::uint64_t MAX_BODY_BYTES = 1 << 30;
constexpr std::size_t MAX_FRAME_BYTES = 64 << 20;
constexpr std::size_t CHUNK_BYTES = 256 << 10;
constexpr Duration FLUSH_GRACE = 300ms;
constexpr Duration ACCEPT_RETRY_DELAY = 100ms;

/// Counts the replies and WebSockets that a shutdown should let finish.
class Unfinished {
 public:
  /// Counts as one until it is dropped.
  using Token = std::shared_ptr<void>;

  Token add() {
    change(+1);
    return {nullptr, [this](void*) { change(-1); }};
  }

  void wait_for_none(const WaitLimit& limit) {
    std::unique_lock lock(mutex_);
    limit.wait(changed_, lock, [&] { return count_ == 0; });
  }

 private:
  void change(int by) {
    const std::lock_guard lock(mutex_);
    count_ += by;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  int count_ = 0;
};

/// What every connection works with.
struct Site {
  const Router& router;
  const Middleware& middleware;
  WorkerPool& workers;
  Unfinished& unfinished;
};

/// A response whose file, if it has one, is open.
struct Reply {
  Reply(Response from) : response(std::move(from)), length(response.body.size()) {
    if (response.body_file.empty()) return;
    file = std::make_shared<os::File>(response.body_file, os::File::Mode::read);
    length = file->size();
  }

  Response response;
  std::shared_ptr<os::File> file;
  std::uint64_t length;
};

Reply run_handler(const Site& site, const Route& route, const Request& request) {
  try {
    return site.middleware.handle(request, [&route](const Request& passed_on) {
      try {
        return route.handler(passed_on);
      } catch (const Error& error) {
        return error.response();
      }
    });
  } catch (const std::exception&) {
    return Response::text("Internal Server Error", 500);
  }
}

void run_socket_handler(const Site& site, const Route& route, const Request& request, const SocketPtr& socket) {
  const std::stop_callback going_away(request.stop, [&] { socket->close(beast::websocket::close_code::going_away); });
  try {
    site.middleware.handle_socket(request, [&] { route.socket_handler(request, socket); });
    socket->close();
  } catch (const std::exception&) {
    socket->close(beast::websocket::close_code::internal_error);
  }
}

Request request_from(const wire::request_header<>& header) {
  const std::string_view target = header.target();
  const auto question_mark = std::min(target.find('?'), target.size());
  Request request{.method = header.method_string(),
                  .path = text::repair_utf8(percent_decode(target.substr(0, question_mark))),
                  .raw_query = std::string(target.substr(std::min(question_mark + 1, target.size())))};
  for (const auto& field : header) request.headers.add(field.name_string(), field.value());
  return request;
}

std::string header_of(const Reply& reply, bool keep_alive) {
  const int status = reply.response.status;
  std::string header = "HTTP/1.1 " + std::to_string(status) + " ";
  header.append(wire::obsolete_reason(wire::int_to_status(status))).append("\r\n");
  for (const auto& [name, value] : reply.response.headers) header += name + ": " + on_one_line(value) + "\r\n";
  header += "content-length: " + std::to_string(reply.length) + "\r\n";
  return header + (keep_alive ? "\r\n" : "connection: close\r\n\r\n");
}

beast::websocket::close_reason close_frame(const WebSocket::CloseReason& reason) {
  constexpr std::size_t ROOM = beast::websocket::reason_string::static_capacity;
  return {static_cast<beast::websocket::close_code>(reason.code),
          reason.text.size() <= ROOM ? reason.text : text::first(reason.text, ROOM / 4)};
}

/// Carries a WebSocket's queues over the network.
class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
 public:
  SocketConnection(Socket socket, const Site& site)
      : site_(site), unfinished_(site.unfinished.add()), stream_(std::move(socket)) {
    stream_.read_message_max(MAX_FRAME_BYTES);
    stream_.auto_fragment(false);
    stream_.set_option(beast::websocket::stream_base::timeout{
        .handshake_timeout = 10s, .idle_timeout = beast::websocket::stream_base::none(), .keep_alive_pings = false});
  }
  ~SocketConnection() { socket_->disconnect(); }

  void accept(const wire::request<wire::string_body>& handshake, const Route& route, Request request) {
    stream_.async_accept(handshake,
                         [self = shared_from_this(), &route, request = std::move(request)](error_code error) {
                           self->site_.middleware.answered(request, error ? 400 : 101);
                           if (!error) self->begin(route, request);
                         });
  }

 private:
  void begin(const Route& route, Request request) {
    socket_->attach([weak = weak_from_this(), executor = stream_.get_executor()] {
      asio::post(executor, [weak] {
        if (const auto self = weak.lock()) self->write_next();
      });
    });
    const bool started = site_.workers.submit(
        [&site = site_, &route, request = std::move(request), socket = socket_](std::stop_token stop) mutable {
          request.stop = std::move(stop);
          run_socket_handler(site, route, request, socket);
        });
    if (!started) socket_->close(beast::websocket::close_code::try_again_later);
    read_next();
  }

  void read_next() {
    stream_.async_read(incoming_, [self = shared_from_this()](error_code error, std::size_t) {
      if (error) return self->drop();
      self->socket_->deliver(beast::buffers_to_string(self->incoming_.data()));
      self->incoming_ = {};
      self->read_next();
    });
  }

  void write_next() {
    if (socket_->is_disconnected()) return drop();
    if (writing_) return;
    if (auto frame = socket_->take_outgoing()) {
      writing_ = true;
      outgoing_ = std::move(*frame);
      stream_.async_write(asio::buffer(outgoing_), [self = shared_from_this()](error_code error, std::size_t) {
        self->writing_ = false;
        error ? self->drop() : self->write_next();
      });
    } else if (const auto reason = socket_->due_close()) {
      writing_ = true;
      stream_.async_close(close_frame(*reason), [self = shared_from_this()](error_code) { self->drop(); });
    }
  }

  void drop() {
    socket_->disconnect();
    error_code ignored;
    stream_.next_layer().close(ignored);
  }

  const Site& site_;
  const Unfinished::Token unfinished_;
  const SocketPtr socket_ = std::make_shared<WebSocket>();
  beast::websocket::stream<Socket, /*deflateSupported=*/false> stream_;
  beast::flat_buffer incoming_;
  std::string outgoing_;
  bool writing_ = false;
};

/// One client's requests, one after the other. All but the handlers runs on the I/O thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, const Site& site) : site_(site), socket_(std::move(socket)) {}

  void read_header() {
    request_ = {};
    keep_alive_ = false;
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    parser_->body_limit(MAX_BODY_BYTES);
    wire::async_read_header(socket_, buffer_, *parser_, then(&Connection::admit));
  }

 private:
  /// The completion handler that goes on with `step`.
  struct Continuation {
    std::shared_ptr<Connection> self;
    void (Connection::*step)();

    void operator()(error_code error, std::size_t) const { error ? self->fail(error) : (*self.*step)(); }
  };

  Continuation then(void (Connection::*step)()) { return {shared_from_this(), step}; }

  void fail(error_code error) {
    const bool malformed =
        error.category() == make_error_code(wire::error::bad_target).category() && error != wire::error::end_of_stream;
    if (!malformed) return;
    const int status = error == wire::error::body_limit ? 413 : error == wire::error::header_limit ? 431 : 400;
    send(Response::text("Invalid HTTP request received.", status));
  }

  void admit() {
    request_ = request_from(parser_->get());
    keep_alive_ = parser_->is_done() && wants_keep_alive();
    if (auto answer = site_.middleware.screen(request_)) return send(std::move(*answer));
    if (beast::websocket::is_upgrade(parser_->get())) return upgrade();
    if (parser_->is_done()) return dispatch();
    if (!beast::iequals(parser_->get()[wire::field::expect], "100-continue")) return read_body();

    static constexpr std::string_view GO_AHEAD = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(GO_AHEAD), then(&Connection::read_body));
  }

  bool wants_keep_alive() const { return parser_->get().version() >= 11 && parser_->keep_alive(); }

  void upgrade() {
    const Route* route = site_.router.find_socket(request_);
    if (!route) return send(Response::text("Forbidden", 403));
    std::make_shared<SocketConnection>(std::move(socket_), site_)->accept(parser_->get(), *route, std::move(request_));
  }

  void read_body() {
    buffer_.reserve(std::min<std::uint64_t>(parser_->content_length().value_or(CHUNK_BYTES), CHUNK_BYTES));
    wire::async_read(socket_, buffer_, *parser_, then(&Connection::dispatch));
  }

  void dispatch() {
    keep_alive_ = wants_keep_alive();
    request_.body = std::move(parser_->get().body());
    const Route& route = site_.router.find(request_);
    if (route.instant) return send(run_handler(site_, route, request_));

    unfinished_ = site_.unfinished.add();
    const bool started = site_.workers.submit([self = shared_from_this(), &route](std::stop_token stop) mutable {
      self->request_.stop = std::move(stop);
      Reply reply = run_handler(self->site_, route, self->request_);
      const Executor executor = self->socket_.get_executor();
      asio::post(executor,
                 [self = std::move(self), reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
    });
    if (!started) send(Response::text("Service Unavailable", 503));
  }

  void send(Reply reply) {
    if (!request_.method.empty()) site_.middleware.answered(request_, reply.response.status);
    const bool has_body = request_.method != "HEAD";
    header_ = header_of(reply, keep_alive_);
    body_ = has_body ? std::move(reply.response.body) : "";
    file_ = std::move(reply.file);
    file_sent_ = 0;
    file_length_ = file_ && has_body ? reply.length : 0;
    asio::async_write(socket_, std::array{asio::buffer(header_), asio::buffer(body_)}, then(&Connection::send_rest));
  }

  void send_rest() {
    if (file_sent_ == file_length_) return finish();
    // The disk may be slow, so a worker reads. Whatever goes wrong now, the client learns from the short body.
    std::ignore = site_.workers.submit([self = shared_from_this()](const std::stop_token&) mutable {
      std::string chunk = self->read_file_chunk();
      const Executor executor = self->socket_.get_executor();
      asio::post(executor, [self = std::move(self), chunk = std::move(chunk)]() mutable {
        if (chunk.empty()) return;
        self->body_ = std::move(chunk);
        self->file_sent_ += self->body_.size();
        asio::async_write(self->socket_, asio::buffer(self->body_), self->then(&Connection::send_rest));
      });
    });
  }

  std::string read_file_chunk() const {
    try {
      return file_->read(file_sent_, std::min<std::uint64_t>(CHUNK_BYTES, file_length_ - file_sent_));
    } catch (const std::system_error&) {
      return "";
    }
  }

  void finish() {
    unfinished_.reset();
    file_.reset();
    std::string().swap(body_);
    std::string().swap(request_.body);
    if (keep_alive_) return read_header();
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    discard_input();
  }

  // Closing with input unread would reset the connection, and the client might lose the reply.
  void discard_input() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(MAX_HEADER_BYTES), then(&Connection::discard_input));
  }

  const Site& site_;
  Socket socket_;
  beast::flat_buffer buffer_;
  std::optional<wire::request_parser<wire::string_body>> parser_;
  Request request_;
  bool keep_alive_ = false;
  Unfinished::Token unfinished_;

  std::string header_;
  std::string body_;
  std::shared_ptr<os::File> file_;
  std::uint64_t file_sent_ = 0;
  std::uint64_t file_length_ = 0;
};

}  // namespace

class Server::Engine {
 public:
  explicit Engine(int port) {
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), static_cast<asio::ip::port_type>(port));
    error_code error;
    acceptor_.open(address.protocol(), error);
    // On Windows that option would let a second server take the same port.
    if (!error && os::PLATFORM != os::Platform::windows) acceptor_.set_option(Socket::reuse_address(true), error);
    if (!error) acceptor_.bind(address, error);
    if (!error) acceptor_.listen(Socket::max_listen_connections, error);
    if (error) throw std::system_error(error.value(), std::system_category(), "127.0.0.1:" + std::to_string(port));
    port_ = acceptor_.local_endpoint().port();
  }

  ~Engine() {  // NOLINT(bugprone-exception-escape): only a lack of memory throws here, and ending is right then.
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
    });
    workers_.stop_and_join();
    unfinished_.wait_for_none(FLUSH_GRACE);
    io_.stop();
  }

  int port() const { return port_; }

  void start(const Router& router, const Middleware& middleware) {
    site_.emplace(Site{router, middleware, workers_, unfinished_});
    accept();
    io_thread_ = std::jthread([this] { run(); });
  }

 private:
  void run() {
    const auto keep_running = asio::make_work_guard(io_);
    while (!io_.stopped()) {
      try {
        io_.run();
      } catch (const std::exception&) {
        // Out of memory for a body, say. That connection is gone; the others go on.
      }
    }
  }

  void accept() {
    acceptor_.async_accept([this](error_code error, Socket socket) {
      if (!acceptor_.is_open()) return;
      if (error) {  // Out of descriptors, most likely.
        retry_.expires_after(ACCEPT_RETRY_DELAY);
        return retry_.async_wait([this](error_code) { accept(); });
      }
      accept();
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      std::make_shared<Connection>(std::move(socket), *site_)->read_header();
    });
  }

  // The connections die with io_, and use what stands before it.
  Unfinished unfinished_;
  WorkerPool workers_;
  std::optional<Site> site_;
  asio::io_context io_{1};
  asio::basic_socket_acceptor<asio::ip::tcp, Executor> acceptor_{io_.get_executor()};
  asio::steady_timer retry_{io_};
  int port_ = 0;
  std::jthread io_thread_;
};

Server::Server(int port) : engine_(std::make_unique<Engine>(port)) {}

Server::~Server() = default;

int Server::port() const {
  return engine_->port();
}

void Server::start(const Router& router, const Middleware& middleware) {
  engine_->start(router, middleware);
}

void Server::stop() {
  engine_.reset();
}

}  // namespace quorvin::http

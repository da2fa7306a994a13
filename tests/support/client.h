#pragma once

#include "http/client.h"
#include "support/tcp.h"

namespace quorvin::test {

/// The client's end of a WebSocket. Waiting in vain throws.
class SocketClient {
 public:
  /// Throws when the handshake is refused.
  SocketClient(int port, std::string_view path, const http::Headers& headers = {});

  void send(const Json& frame) { send_text(json::compact(frame)); }
  void send_text(std::string_view frame) { send_frame(TEXT, frame); }

  /// None once the server has closed.
  std::optional<std::string> receive_text();
  /// Throws once the server has closed.
  Json receive();
  /// The frames up to and including the first whose "type" is this.
  std::vector<Json> receive_through(std::string_view type);

  /// For a client that stops reading.
  void shrink_receive_buffer() { connection_.shrink_receive_buffer(); }

  /// Reads to the end, and gives the server's close code; 1006 when it just hung up.
  int wait_for_close();
  /// Closes in good order. Destroying the client just hangs up.
  void close();

 private:
  enum Opcode { TEXT = 1, CLOSE = 8 };

  void send_frame(Opcode opcode, std::string_view payload);

  TcpConnection connection_;
  std::optional<int> close_code_;
};

/// One field of a multipart form; with a file name, an upload.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::string content_type = "application/octet-stream";
};

/// Talks to a server on loopback. Paths are sent as they are given, so encode what needs it.
class Client {
 public:
  explicit Client(int port) : port_(port) {}

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;

  http::ClientResponse get(std::string_view path, http::Headers headers = {}) const;
  http::ClientResponse del(std::string_view path) const { return request("DELETE", path); }
  /// These send no body for null.
  http::ClientResponse post(std::string_view path, const Json& body = {}) const { return request("POST", path, body); }
  http::ClientResponse put(std::string_view path, const Json& body = {}) const { return request("PUT", path, body); }
  http::ClientResponse patch(std::string_view path, const Json& body = {}) const {
    return request("PATCH", path, body);
  }
  http::ClientResponse request(std::string method, std::string_view path, const Json& body = {}) const;

  http::ClientResponse send_form(std::string method, std::string_view path, const http::Parameters& fields) const;
  http::ClientResponse send_multipart(std::string method, std::string_view path,
                                      const std::vector<FormPart>& parts) const;
  /// Any request; its `url` is the path.
  http::ClientResponse send(http::ClientRequest request) const;

  SocketClient connect(std::string_view path, const http::Headers& headers = {}) const {
    return {port_, path, headers};
  }

 private:
  int port_;
};

/// The "type" of each frame or event.
std::vector<std::string> types_of(const std::vector<Json>& frames);

/// Whether the project's development comes to its end, after which it can be started again.
[[nodiscard]] bool development_ends(const Client& server, const std::string& project_id);

}  // namespace quorvin::test

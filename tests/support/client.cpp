#include "support/client.h"

#include "support/testing.h"

namespace quorvin::test {
namespace {

std::uint64_t from_big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

std::string to_big_endian(std::uint64_t value, int size) {
  std::string bytes;
  while (size-- > 0) bytes += static_cast<char>(value >> (8 * size));
  return bytes;
}

}  // namespace

SocketClient::SocketClient(int port, std::string_view path, const http::Headers& headers) : connection_(port) {
  std::string handshake = fmt::format(
      "GET {} HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n",
      path);
  if (!headers.get("host")) handshake += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) handshake += name + ": " + value + "\r\n";
  connection_.send(handshake + "\r\n");
  const std::string answer = connection_.receive_through("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 101")) throw std::runtime_error(answer);
}

void SocketClient::send_frame(Opcode opcode, std::string_view payload) {
  const std::size_t size = payload.size();
  std::string frame(1, static_cast<char>(0x80 | opcode));
  frame += size < 126      ? to_big_endian(0x80 | size, 1)
           : size < 65'536 ? "\xFE" + to_big_endian(size, 2)
                           : "\xFF" + to_big_endian(size, 8);
  frame.append(4, '\0');  // A mask that changes nothing.
  connection_.send(frame.append(payload));
}

std::optional<std::string> SocketClient::receive_text() {
  if (close_code_) return std::nullopt;
  const std::string header = connection_.receive(2);
  if (header.size() < 2) {
    close_code_ = 1006;
    return std::nullopt;
  }
  std::uint64_t size = header[1] & 0x7F;
  if (size >= 126) size = from_big_endian(connection_.receive(size == 126 ? 2 : 8));
  std::string payload = connection_.receive(size);
  if ((header[0] & 0x0F) != CLOSE) return payload;
  close_code_ = static_cast<int>(from_big_endian(payload.substr(0, 2)));
  return std::nullopt;
}

Json SocketClient::receive() {
  const auto frame = receive_text();
  if (!frame) throw std::runtime_error(fmt::format("the socket was closed with {}", *close_code_));
  return json::parse(*frame);
}

std::vector<Json> SocketClient::receive_through(std::string_view type) {
  std::vector<Json> frames;
  try {
    do {
      frames.push_back(receive());
    } while (json::text(frames.back(), "type") != type);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(fmt::format("no {} ({}) after {}", type, error.what(), json::spaced(frames)));
  }
  return frames;
}

int SocketClient::wait_for_close() {
  while (receive_text()) {
  }
  return *close_code_;
}

void SocketClient::close() {
  send_frame(CLOSE, to_big_endian(1000, 2));
  wait_for_close();
}

std::string Client::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

http::ClientResponse Client::get(std::string_view path, http::Headers headers) const {
  return send({.url = std::string(path), .headers = std::move(headers)});
}

http::ClientResponse Client::request(std::string method, std::string_view path, const Json& body) const {
  http::ClientRequest request{.method = std::move(method), .url = std::string(path)};
  return send(body.is_null() ? request : request.with_json(body));
}

http::ClientResponse Client::send_form(std::string method, std::string_view path,
                                       const http::Parameters& fields) const {
  return send(http::ClientRequest{.method = std::move(method), .url = std::string(path)}.with_form(fields));
}

http::ClientResponse Client::send_multipart(std::string method, std::string_view path,
                                            const std::vector<FormPart>& parts) const {
  const std::string boundary = "----quorvin-test-boundary";
  std::string body;
  for (const FormPart& part : parts) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"", boundary, part.name);
    if (part.filename) body += fmt::format("; filename=\"{}\"\r\nContent-Type: {}", *part.filename, part.content_type);
    body.append("\r\n\r\n").append(part.content).append("\r\n");
  }
  body += "--" + boundary + "--\r\n";
  return send({.method = std::move(method),
               .url = std::string(path),
               .headers = {{"content-type", "multipart/form-data; boundary=" + boundary}},
               .body = std::move(body)});
}

http::ClientResponse Client::send(http::ClientRequest request) const {
  request.url = url(request.url);
  request.timeout = PATIENCE;
  return http::fetch(request);
}

std::vector<std::string> types_of(const std::vector<Json>& frames) {
  std::vector<std::string> types;
  for (const Json& frame : frames) types.push_back(json::text(frame, "type"));
  return types;
}

bool development_ends(const Client& server, const std::string& project_id) {
  return eventually([&] {
    const Json tasks = server.get("/api/system/processes").json()["tasks"];
    return std::ranges::any_of(tasks, [&](const Json& task) {
      return task["project_id"] == project_id && task["task_type"] == "dev" && json::is_set(task, "ended_at");
    });
  });
}

}  // namespace quorvin::test

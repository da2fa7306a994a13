#include "support/tcp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "support/testing.h"

namespace quorvin::test {
namespace {

sockaddr_in loopback(int port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

}  // namespace

ReservedPort::ReservedPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  const int on = 1;
  if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    os::throw_last_error("reserve a port");
  }
  number_ = ntohs(address.sin_port);
}

TcpConnection::TcpConnection(int port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
  const timeval patience{.tv_sec = PATIENCE / 1s};
  setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const sockaddr_in address = loopback(port);
  if (connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    os::throw_last_error("connect");
  }
}

void TcpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count =
        os::uninterrupted([&] { return ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (count < 0) os::throw_last_error("send");
    bytes.remove_prefix(count);
  }
}

void TcpConnection::shrink_receive_buffer() {
  const int size = 64 << 10;
  setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

std::string TcpConnection::receive(std::size_t count) {
  std::string bytes;
  std::array<char, 64 << 10> buffer;
  while (bytes.size() < count) {
    const std::size_t wanted = std::min(buffer.size(), count - bytes.size());
    const auto received = os::uninterrupted([&] { return recv(socket_.get(), buffer.data(), wanted, 0); });
    if (received < 0 && errno != ECONNRESET) os::throw_last_error("nothing came");
    if (received <= 0) break;
    bytes.append(buffer.data(), received);
  }
  return bytes;
}

std::string TcpConnection::receive_through(std::string_view end) {
  std::string bytes;
  for (std::string byte; !bytes.ends_with(end) && !(byte = receive(1)).empty();) bytes += byte;
  return bytes;
}

}  // namespace quorvin::test

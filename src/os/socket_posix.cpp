#include "os/socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include "os/native_posix.h"

namespace quorvin::os {
namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool can_bind_loopback(int port) {
  if (!std::in_range<std::uint16_t>(port)) return false;
  const Descriptor probe(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = loopback_address(port);
  return probe && bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool can_connect_loopback(int port, Duration timeout) {
  if (!std::in_range<std::uint16_t>(port)) return false;
  const Descriptor probe(socket(AF_INET, SOCK_STREAM, 0));
  if (!probe || fcntl(probe.get(), F_SETFL, O_NONBLOCK) != 0) return false;
  const sockaddr_in address = loopback_address(port);
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;

  pollfd settled{.fd = probe.get(), .events = POLLOUT, .revents = 0};
  if (uninterrupted([&] { return poll(&settled, 1, static_cast<int>(timeout.count())); }) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(probe.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace quorvin::os

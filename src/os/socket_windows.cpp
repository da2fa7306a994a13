#include "os/socket.h"

#include <winsock2.h>

#include <cstdint>
#include <utility>

namespace quorvin::os {
namespace {

/// What `attempt` says when it is given a new socket and that port's address; false when there is no socket.
bool probe_loopback(int port, auto attempt) {
  WSADATA library;
  if (!std::in_range<std::uint16_t>(port) || WSAStartup(MAKEWORD(2, 2), &library) != 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  bool succeeded = false;
  if (const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); probe != INVALID_SOCKET) {
    succeeded = attempt(probe, reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof address));
    closesocket(probe);
  }
  WSACleanup();
  return succeeded;
}

}  // namespace

bool can_bind_loopback(int port) {
  return probe_loopback(
      port, [](SOCKET probe, const sockaddr* address, int size) { return bind(probe, address, size) == 0; });
}

bool can_connect_loopback(int port, Duration timeout) {
  return probe_loopback(port, [&](SOCKET probe, const sockaddr* address, int size) {
    u_long non_blocking = 1;
    if (ioctlsocket(probe, FIONBIO, &non_blocking) != 0) return false;
    if (connect(probe, address, size) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;

    // Only a connection that was accepted makes the socket writable.
    fd_set writable{1, {probe}};
    timeval limit{static_cast<long>(timeout / 1s), static_cast<long>(timeout % 1s / 1us)};
    return select(0, nullptr, &writable, nullptr, &limit) == 1;
  });
}

}  // namespace quorvin::os

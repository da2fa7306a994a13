#include "os/socket.h"

#include <winsock2.h>

#include <cstdint>
#include <utility>

namespace quorvin::os {

bool can_bind_loopback(int port) {
  WSADATA library;
  if (!std::in_range<std::uint16_t>(port) || WSAStartup(MAKEWORD(2, 2), &library) != 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  bool bound = false;
  if (const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); probe != INVALID_SOCKET) {
    bound = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closesocket(probe);
  }
  WSACleanup();
  return bound;
}

}  // namespace quorvin::os

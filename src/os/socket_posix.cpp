#include "os/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "os/native_posix.h"

namespace quorvin::os {

bool can_bind_loopback(int port) {
  if (!std::in_range<std::uint16_t>(port)) return false;
  const Descriptor probe(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return probe && bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace quorvin::os

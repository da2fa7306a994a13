#pragma once

namespace quorvin::os {

/// Whether a TCP socket can be bound to that port of 127.0.0.1 right now, without any reuse option.
bool can_bind_loopback(int port);

}  // namespace quorvin::os

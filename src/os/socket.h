#pragma once

#include "os/wait.h"

namespace quorvin::os {

/// Whether a TCP socket can be bound to that port of 127.0.0.1 right now, without any reuse option.
bool can_bind_loopback(int port);

/// Whether something on that port of 127.0.0.1 accepts a TCP connection in time.
bool can_connect_loopback(int port, Duration timeout);

}  // namespace quorvin::os

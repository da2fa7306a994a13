#pragma once

#include <sys/types.h>

namespace quorvin::os {

/// Kills an unreaped child of ours that leads a session, and every process that stems from it.
void kill_process_tree(pid_t leader);

}  // namespace quorvin::os

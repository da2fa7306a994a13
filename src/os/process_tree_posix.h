#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "os/environment.h"

namespace quorvin::os {

/// Marks the environment of a new tree's leader and returns the tree's mark. What stems from the leader inherits it,
/// unless it clears its environment, and so is still known once its parent has gone and it has left the tree's
/// sessions. The marks of the trees that we belong to stay, so that their kills reach it too.
std::string mark_new_tree(Environment& environment);
/// Takes every mark off, for a program that belongs to no tree.
void unmark(Environment& environment);

/// Kills an unreaped child of ours that leads a session, every process that stems from it, and every process that
/// carries its tree's mark.
void kill_process_tree(pid_t leader, std::string_view mark);

}  // namespace quorvin::os

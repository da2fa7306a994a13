#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.h"
#include "os/process.h"

namespace quorvin::os {

/// Marks the environment of a new tree's leader and returns the tree's mark, which begins with own_tree_stem() and a
/// '-'. What stems from the leader inherits it, unless it clears its environment, and so is still known once its parent
/// has gone and it has left the tree's sessions. The marks of the trees that we belong to stay, so that their kills
/// reach it too.
std::string mark_new_tree(Environment& environment);
/// Takes every mark off, for a program that belongs to no tree.
void unmark(Environment& environment);

/// Kills an unreaped child of ours that leads a session, every process that stems from it, and every process that
/// carries its tree's mark.
void kill_process_tree(pid_t leader, std::string_view mark);

/// Which processes kill_marked_trees() ends. A stem stands for a mark itself and for every mark that begins with it and
/// a '-'.
struct MarkedTrees {
  std::vector<std::string> stems;
  /// What carries one of these marks, or has one of these ids, is left alone with what stems from it.
  std::vector<std::string> spared_stems;
  std::set<pid_t> spared_pids;
};

/// Kills, with the same care as kill_process_tree(), every process that carries one of the marks and all that stems
/// from those, also once their leaders are gone. Returns what it has killed.
std::vector<EndedProcess> kill_marked_trees(const MarkedTrees& trees);

/// Whether a process that we could not open a handle for, for this reason, may be signalled by its number: only where
/// the system has no such handles, since the number may by then name another process.
bool may_signal_by_number(int open_error);

}  // namespace quorvin::os

#pragma once

#include "base/json.h"

namespace quorvin::workspace {

struct FileTree {  // NOLINT(bugprone-exception-escape): it takes Json's move, which is noexcept, for one that throws.
  Json entries;    ///< {"name", "type", "path"} each, a folder with its "children". Folders come first.
  int total = 0;
};

/// What is worth showing of a folder: no hidden names, dependencies, caches or build output, and no more than a
/// browser can take. A link that leads out of the root is shown, but not entered.
FileTree build_tree(const Path& root);

}  // namespace quorvin::workspace

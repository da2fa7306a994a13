#include "os/symbolic_link.h"

namespace quorvin::os {

std::optional<Path> symbolic_link_target(const Path& path) {
  std::error_code no_link;
  Path target = fs::read_symlink(path, no_link);
  return no_link ? std::nullopt : std::optional(std::move(target));
}

}  // namespace quorvin::os

#include "support/checkout.h"

namespace quorvin::test {

Path source_dir() {
  return QUORVIN_SOURCE_DIR;
}

Path build_dir() {
  return QUORVIN_BUILD_DIR;
}

Path link_or_copy(const Path& program, const Path& target) {
  std::error_code on_another_disk;
  fs::create_hard_link(program, target, on_another_disk);
  if (on_another_disk) fs::copy_file(program, target);
  return target;
}

}  // namespace quorvin::test

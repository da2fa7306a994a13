#include "support/checkout.h"

namespace quorvin::test {

Path source_dir() {
  return QUORVIN_SOURCE_DIR;
}

Path build_dir() {
  return QUORVIN_BUILD_DIR;
}

}  // namespace quorvin::test

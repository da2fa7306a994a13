#include "support/portable_testing.h"

#include "os/path.h"

namespace quorvin::test {

bool eventually(const std::function<bool()>& condition) {
  for (const WaitLimit limit(PATIENCE); !condition(); sleep_for(2ms, {})) {
    if (limit.expired()) return false;
  }
  return true;
}

Path child_program() {
  return os::executable_path().parent_path() / "os_child";
}

}  // namespace quorvin::test

#pragma once

#include <string>

#include "base/threads.h"

namespace quorvin::core {

/// A service's long work, each piece a straight-line function on its own thread. Declare it as the service's last
/// member: the work is then stopped and joined before what it uses is destroyed.
class BackgroundTasks {
 public:
  /// The work begins with a copy of the caller's trace context. What it throws is logged under `name`. Returns the
  /// means to stop just this work; after stop_and_join() nothing starts, and stop_possible() of the result is false.
  std::stop_source start(std::string name, ThreadGroup::Work work);

  void stop_and_join() { threads_.stop_and_join(); }

 private:
  ThreadGroup threads_;
};

}  // namespace quorvin::core

#include "os/launch.h"

#include "os/child.h"

namespace quorvin::os {

void launch_detached(const Command& command) {
  const Environment environment = command.env ? *command.env : current_environment();
  Child::spawn_detached(locate_program(command, environment), command, environment);
}

}  // namespace quorvin::os

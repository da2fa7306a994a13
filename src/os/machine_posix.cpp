#include "os/machine.h"

#include <sys/utsname.h>

namespace quorvin::os {

Machine this_machine() {
  utsname names{};
  uname(&names);
  return {.system = names.sysname, .architecture = names.machine};
}

}  // namespace quorvin::os

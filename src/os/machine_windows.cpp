#include "os/machine.h"

#include "os/environment.h"

namespace quorvin::os {

Machine this_machine() {
  // Under emulation, the first names the real processor.
  const auto real = get_env("PROCESSOR_ARCHITEW6432");
  return {.system = "Windows", .architecture = real.value_or(get_env("PROCESSOR_ARCHITECTURE").value_or(""))};
}

}  // namespace quorvin::os

#include "os/platform.h"

#include <signal.h>
#include <unistd.h>

namespace quorvin::os {

int own_pid() {
  return getpid();
}

int parent_pid() {
  return getppid();
}

bool runs_as_root() {
  return geteuid() == 0;
}

void prepare_standard_streams() {
  signal(SIGPIPE, SIG_IGN);
}

std::tm local_calendar_time(std::time_t time) {
  std::tm calendar{};
  localtime_r(&time, &calendar);
  return calendar;
}

}  // namespace quorvin::os

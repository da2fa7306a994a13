#include "os/signals.h"

#include <poll.h>
#include <signal.h>

#include "os/native_posix.h"

namespace quorvin::os {
namespace {

// Never closed, since a signal may arrive while the process exits.
const Pipe* arrivals = nullptr;

void note_arrival(int number) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const auto written = write(arrivals->write_end.get(), &byte, 1);
  errno = saved_errno;
}

bool await_arrival(int timeout_ms) {
  pollfd arrival{.fd = arrivals->read_end.get(), .events = POLLIN};
  return uninterrupted([&] { return poll(&arrival, 1, timeout_ms); }) > 0;
}

}  // namespace

void catch_termination_signals(bool hangups) {
  arrivals = new Pipe(Pipe::open());
  struct sigaction action {};
  action.sa_handler = note_arrival;
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
  if (hangups) sigaction(SIGHUP, &action, nullptr);
}

Signal wait_for_termination_signal() {
  await_arrival(-1);  // Blocking in read() would keep ThreadSanitizer from running the handler on this thread.
  char number = 0;
  uninterrupted([&] { return read(arrivals->read_end.get(), &number, 1); });
  return number == SIGINT ? Signal::interrupt : number == SIGHUP ? Signal::hangup : Signal::terminate;
}

bool has_termination_signal_arrived() {
  return await_arrival(0);
}

}  // namespace quorvin::os

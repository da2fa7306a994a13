#include "os/signals.h"

#include <atomic>

#include "os/native_windows.h"

namespace quorvin::os {
namespace {

std::atomic_flag interrupted;

BOOL WINAPI note_arrival(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  interrupted.test_and_set();
  interrupted.notify_all();
  return TRUE;
}

}  // namespace

void catch_termination_signals(bool /*hangups*/) {
  SetConsoleCtrlHandler(note_arrival, TRUE);
}

Signal wait_for_termination_signal() {
  interrupted.wait(false);
  return Signal::interrupt;
}

bool has_termination_signal_arrived() {
  return interrupted.test();
}

}  // namespace quorvin::os

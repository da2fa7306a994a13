#include "os/platform.h"

#include "os/native_windows.h"

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

namespace quorvin::os {

int own_pid() {
  return static_cast<int>(GetCurrentProcessId());
}

int parent_pid() {
  static const int parent = [] {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{.dwSize = sizeof entry};
    for (bool more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      if (entry.th32ProcessID == GetCurrentProcessId()) return static_cast<int>(entry.th32ParentProcessID);
    }
    return 0;
  }();
  return parent;
}

bool runs_as_root() {
  return false;
}

void prepare_standard_streams() {
  // Bytes unchanged: otherwise the C runtime turns each line feed into CR LF, and back on reading.
  for (const int stream : {0, 1, 2}) _setmode(stream, _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

std::tm local_calendar_time(std::time_t time) {
  std::tm calendar{};
  localtime_s(&calendar, &time);
  return calendar;
}

}  // namespace quorvin::os

#pragma once

#include <ctime>

namespace quorvin::os {

/// Code that differs by system takes this as a value, so that every system's variant is tested on any of them.
enum class Platform { windows, macos, linux };

#if defined(_WIN32)
inline constexpr Platform PLATFORM = Platform::windows;
#elif defined(__APPLE__)
inline constexpr Platform PLATFORM = Platform::macos;
#else
inline constexpr Platform PLATFORM = Platform::linux;
#endif

int own_pid();
int parent_pid();
/// Whether this process acts as root. Never on Windows, which has none.
bool runs_as_root();

/// Makes standard output and error speak UTF-8, and a reader that has gone away an error rather than a signal.
void prepare_standard_streams();

std::tm local_calendar_time(std::time_t time);

}  // namespace quorvin::os

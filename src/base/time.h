#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "os/path.h"

namespace quorvin {

using TimePoint = std::chrono::system_clock::time_point;

namespace time {

inline TimePoint now() {
  return std::chrono::system_clock::now();
}

/// `format` is strftime's.
std::string local(const char* format, TimePoint time = now());
std::string utc(const char* format, TimePoint time = now());

/// 2025-03-01T14:02:11.123456
std::string local_iso(TimePoint time = now());
/// 2025-03-01T06:02:11.123456+00:00
std::string utc_iso(TimePoint time = now());
/// 2025-03-01T06:02:11.123Z
std::string utc_millis(TimePoint time = now());

/// An ISO 8601 date with or without a time. Without an offset it is local time.
std::optional<TimePoint> parse_iso(std::string_view text);

double to_epoch_seconds(TimePoint time = now());
TimePoint from_epoch_seconds(double seconds);

/// None for a file that can't be examined.
std::optional<TimePoint> modified(const Path& file);

}  // namespace time
}  // namespace quorvin

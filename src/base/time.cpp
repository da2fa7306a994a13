#include "base/time.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "base/regex.h"
#include "base/text.h"
#include "os/platform.h"

namespace quorvin::time {
namespace {

using namespace std::chrono;

/// The clock counts nanoseconds in 64 bits, and so spans the years 1678 to 2261. Times beyond are taken as its ends.
constexpr double MAX_EPOCH_SECONDS = 9e9;

std::time_t whole_seconds(TimePoint time) {
  return floor<seconds>(time).time_since_epoch().count();
}

template <class Unit>
auto fraction(TimePoint time) {
  return floor<Unit>(time - floor<seconds>(time)).count();
}

std::string format_calendar(const char* format, const std::tm& calendar) {
  std::array<char, 128> text;
  return {text.data(), std::strftime(text.data(), text.size(), format, &calendar)};
}

/// Nothing for a whole second.
std::string microsecond_digits(TimePoint time) {
  const auto count = fraction<microseconds>(time);
  return count == 0 ? "" : fmt::format(".{:06}", count);
}

}  // namespace

std::string local(const char* format, TimePoint time) {
  return format_calendar(format, os::local_calendar_time(whole_seconds(time)));
}

std::string utc(const char* format, TimePoint time) {
  return format_calendar(format, fmt::gmtime(whole_seconds(time)));
}

std::string local_iso(TimePoint time) {
  return local("%Y-%m-%dT%H:%M:%S", time) + microsecond_digits(time);
}

std::string utc_iso(TimePoint time) {
  return utc("%Y-%m-%dT%H:%M:%S", time) + microsecond_digits(time) + "+00:00";
}

std::string utc_millis(TimePoint time) {
  return fmt::format("{}.{:03}Z", utc("%Y-%m-%dT%H:%M:%S", time), fraction<milliseconds>(time));
}

std::optional<TimePoint> parse_iso(std::string_view text) {
  static const Regex ISO(R"((\d{4})-(\d\d)-(\d\d))"
                         R"((?:[T ]([01]\d|2[0-3])(?::([0-5]\d)(?::([0-5]\d)(\.\d+)?)?)?)"
                         R"((Z|([-+])([01]\d|2[0-3]):?([0-5]\d)?)?)?)");
  enum Group { YEAR = 1, MONTH, DAY, HOUR, MINUTE, SECOND, FRACTION, ZONE, SIGN, ZONE_HOURS, ZONE_MINUTES };
  const auto match = ISO.match(text);
  if (!match) return std::nullopt;
  const auto field = [&](Group group) { return static_cast<int>(text::parse_integer((*match)[group]).value_or(0)); };

  const year_month_day date = year(field(YEAR)) / field(MONTH) / field(DAY);
  if (!date.ok()) return std::nullopt;

  seconds since_epoch;
  if ((*match)[ZONE].empty()) {
    std::tm calendar{.tm_sec = field(SECOND),
                     .tm_min = field(MINUTE),
                     .tm_hour = field(HOUR),
                     .tm_mday = field(DAY),
                     .tm_mon = field(MONTH) - 1,
                     .tm_year = field(YEAR) - 1900,
                     .tm_isdst = -1};
    since_epoch = seconds(std::mktime(&calendar));
  } else {
    const minutes offset = (hours(field(ZONE_HOURS)) + minutes(field(ZONE_MINUTES))) * ((*match)[SIGN] == "-" ? -1 : 1);
    since_epoch = sys_days(date).time_since_epoch() + hours(field(HOUR)) + minutes(field(MINUTE)) +
                  seconds(field(SECOND)) - offset;
  }
  return from_epoch_seconds(static_cast<double>(since_epoch.count()) +
                            text::parse_number((*match)[FRACTION]).value_or(0));
}

double to_epoch_seconds(TimePoint time) {
  return duration<double>(time.time_since_epoch()).count();
}

TimePoint from_epoch_seconds(double seconds) {
  return TimePoint(round<microseconds>(duration<double>(std::clamp(seconds, -MAX_EPOCH_SECONDS, MAX_EPOCH_SECONDS))));
}

std::optional<TimePoint> modified(const Path& file) {
  std::error_code error;
  const auto time = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return time_point_cast<TimePoint::duration>(file_clock::to_sys(time));
}

}  // namespace quorvin::time

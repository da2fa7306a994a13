#include "base/json_ascii.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::json {

std::string spaced_ascii(const Json& value) {
  std::string line;
  for (const std::uint32_t point : text::code_points(spaced(value))) {
    if (point < 0x80) {
      line += static_cast<char>(point);
    } else if (point < 0x10000) {
      line += fmt::format("\\u{:04x}", point);
    } else {
      line += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + ((point - 0x10000) >> 10), 0xDC00 + (point & 0x3FF));
    }
  }
  return line;
}

}  // namespace quorvin::json

#include "base/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cmath>

namespace quorvin::text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Character {
  char32_t code_point;
  std::size_t size;
  bool valid;
};

bool is_continuation(char byte) {
  return (byte & 0xC0) == 0x80;
}

/// The first character of a text that is not empty. A sequence that breaks off is one bad character.
Character decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1, true};

  utf8proc_int32_t code_point = 0;
  const auto size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                     static_cast<utf8proc_ssize_t>(text.size()), &code_point);
  if (size > 0) return {static_cast<char32_t>(code_point), static_cast<std::size_t>(size), true};

  const std::size_t announced = lead < 0xE0 || lead > 0xF4 ? 1 : lead < 0xF0 ? 3 : 4;
  std::size_t present = 1;
  while (present < announced && present < text.size() && is_continuation(text[present])) ++present;
  return {REPLACEMENT, present < announced ? present : 1, false};
}

/// Calls visit(character) for each character until it returns false; gives the offset reached.
std::size_t scan(std::string_view text, auto visit) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Character character = decode(text.substr(offset));
    if (!visit(character)) break;
    offset += character.size;
  }
  return offset;
}

std::size_t offset_of_character(std::string_view text, std::size_t index) {
  return scan(text, [&](Character) { return index-- > 0; });
}

bool is_space(char32_t c) {
  if (c < 0x80) return (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= ' ');
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return c == 0x85 || category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string_view without_leading_blanks(std::string_view text) {
  return text.substr(scan(text, [](Character c) { return is_space(c.code_point); }));
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const Character last = decode(text.substr(start));
    if (!is_space(last.code_point) || start + last.size != text.size()) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string map_code_points(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  std::string mapped;
  mapped.reserve(text.size());
  scan(text, [&](Character c) {
    std::array<utf8proc_uint8_t, 4> bytes;
    const auto size = utf8proc_encode_char(map(static_cast<utf8proc_int32_t>(c.code_point)), bytes.data());
    mapped.append(reinterpret_cast<const char*>(bytes.data()), size);
    return true;
  });
  return mapped;
}

template <class Number>
std::optional<Number> parse(std::string_view text) {
  text = without_trailing_blanks(without_leading_blanks(text));
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() ? std::optional(number) : std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return scan(bytes, [](Character c) { return c.valid; }) == bytes.size();
}

std::string repair_utf8(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : map_code_points(bytes, [](utf8proc_int32_t c) { return c; });
}

std::u32string code_points(std::string_view text) {
  std::u32string decoded;
  scan(text, [&](Character c) {
    decoded += c.code_point;
    return true;
  });
  return decoded;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  scan(text, [&](Character) { return ++count > 0; });
  return count;
}

std::string first(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, offset_of_character(text, count)));
}

std::string last(std::string_view text, std::size_t count) {
  const std::size_t total = length(text);
  return std::string(text.substr(offset_of_character(text, total - std::min(total, count))));
}

std::string shorten(std::string_view text, std::size_t count, std::string_view mark) {
  std::string start = first(text, count);
  if (start.size() < text.size()) start += mark;
  return start;
}

std::string trim(std::string_view text) {
  return trim_end(without_leading_blanks(text));
}

std::string trim_start(std::string_view text) {
  return std::string(without_leading_blanks(text));
}

std::string trim_end(std::string_view text) {
  return std::string(without_trailing_blanks(text));
}

bool is_blank(std::string_view text) {
  return without_leading_blanks(text).empty();
}

std::string trim(std::string_view text, std::string_view characters) {
  return trim_end(trim_start(text, characters), characters);
}

std::string trim_start(std::string_view text, std::string_view characters) {
  return std::string(text.substr(std::min(text.find_first_not_of(characters), text.size())));
}

std::string trim_end(std::string_view text, std::string_view characters) {
  return std::string(text.substr(0, text.find_last_not_of(characters) + 1));
}

std::string lower(std::string_view text) {
  return map_code_points(text, utf8proc_tolower);
}

std::string upper(std::string_view text) {
  return map_code_points(text, utf8proc_toupper);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  return join(split(text, from), to);
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  for (std::size_t at; !separator.empty() && (at = text.find(separator)) != text.npos;) {
    pieces.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.emplace_back(text);
  return pieces;
}

std::optional<std::pair<std::string, std::string>> split_once(std::string_view text, std::string_view separator) {
  const auto at = text.find(separator);
  if (at == text.npos) return std::nullopt;
  return std::pair(std::string(text.substr(0, at)), std::string(text.substr(at + separator.size())));
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> found;
  while (!text.empty()) {
    text.remove_prefix(found.emplace_back(text.substr(0, text.find_first_of("\r\n"))).size());
    if (text.starts_with('\r')) text.remove_prefix(1);
    if (text.starts_with('\n')) text.remove_prefix(1);
  }
  return found;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  while (!(text = without_leading_blanks(text)).empty()) {
    const auto end = scan(text, [](Character c) { return !is_space(c.code_point); });
    found.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return found;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  return parse<std::int64_t>(text);
}

std::optional<double> parse_number(std::string_view text) {
  const auto number = parse<double>(text);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

double round(double value, int decimals) {
  return parse_number(fmt::format("{:.{}f}", value, decimals)).value_or(value);
}

std::string escape_html(std::string_view text) {
  std::string escaped = replace_all(text, "&", "&amp;");
  for (const auto& [from, to] : {std::pair{"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&#x27;"}}) {
    escaped = replace_all(escaped, from, to);
  }
  return escaped;
}

}  // namespace quorvin::text

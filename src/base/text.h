#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Texts are UTF-8. Lengths and cuts count code points; a byte that is no part of one counts as one.
namespace quorvin::text {

bool is_valid_utf8(std::string_view bytes);
/// Replaces each malformed sequence by U+FFFD.
std::string repair_utf8(std::string_view bytes);
std::u32string code_points(std::string_view text);

std::size_t length(std::string_view text);
std::string first(std::string_view text, std::size_t count);
std::string last(std::string_view text, std::size_t count);
/// The first `count` characters, followed by `mark` when that cut something off.
std::string shorten(std::string_view text, std::size_t count, std::string_view mark = "...");

/// Trimming knows all Unicode blanks, such as U+3000.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);
bool is_blank(std::string_view text);

/// These remove any of the given ASCII characters.
std::string trim(std::string_view text, std::string_view characters);
std::string trim_start(std::string_view text, std::string_view characters);
std::string trim_end(std::string_view text, std::string_view characters);

std::string lower(std::string_view text);
std::string upper(std::string_view text);

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != text.npos;
}

template <class Texts = std::initializer_list<std::string_view>>
bool contains_any(std::string_view text, const Texts& parts) {
  for (const auto& part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

template <class Texts = std::initializer_list<std::string_view>>
bool is_one_of(std::string_view text, const Texts& choices) {
  for (const auto& choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// Keeps empty pieces, so there is always at least one.
std::vector<std::string> split(std::string_view text, std::string_view separator);
/// What stands before and after the first separator; none without one.
std::optional<std::pair<std::string, std::string>> split_once(std::string_view text, std::string_view separator);
/// Lines end in LF, CRLF or CR; a final line ending begins no further line.
std::vector<std::string> lines(std::string_view text);
/// The pieces between blanks.
std::vector<std::string> words(std::string_view text);

template <class Texts = std::initializer_list<std::string_view>>
std::string join(const Texts& pieces, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& piece : pieces) {
    joined.append(before).append(piece);
    before = separator;
  }
  return joined;
}

/// Blanks around the number and a sign are allowed; anything else gives none.
std::optional<std::int64_t> parse_integer(std::string_view text);
std::optional<double> parse_number(std::string_view text);

/// Rounds the decimal value, as printf does: 2.675 is a little less than it looks, and gives 2.67.
double round(double value, int decimals);

std::string escape_html(std::string_view text);

}  // namespace quorvin::text

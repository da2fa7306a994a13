#include "http/url.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "base/text.h"

namespace quorvin::http {

std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte)) || text::contains("-._~", {&c, 1}) || text::contains(keep, {&c, 1})) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  while (!text.empty()) {
    unsigned char byte = 0;
    const bool escaped = text.size() >= 3 && text[0] == '%' &&
                         std::from_chars(text.data() + 1, text.data() + 3, byte, 16).ptr == text.data() + 3;
    decoded += escaped ? static_cast<char>(byte) : text[0];
    text.remove_prefix(escaped ? 3 : 1);
  }
  return decoded;
}

std::string encode_query(const Parameters& parameters) {
  const auto encode = [](std::string_view text) { return text::replace_all(percent_encode(text, " "), " ", "+"); };
  std::vector<std::string> pairs;
  for (const auto& [name, value] : parameters) pairs.push_back(encode(name) + "=" + encode(value));
  return text::join(pairs, "&");
}

Parameters decode_query(std::string_view query) {
  Parameters parameters;
  for (const std::string& pair : text::split(text::replace_all(query, "+", " "), "&")) {
    if (pair.empty()) continue;
    const auto [name, value] = text::split_once(pair, "=").value_or(std::pair(pair, ""));
    parameters.emplace_back(percent_decode(name), percent_decode(value));
  }
  return parameters;
}

}  // namespace quorvin::http

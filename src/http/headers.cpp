#include "http/headers.h"

#include <algorithm>
#include <cctype>

namespace quorvin::http {
namespace {

auto named(std::string_view name) {
  return [name](const Parameters::value_type& field) {
    return std::ranges::equal(field.first, name,
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
  };
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
  const auto found = std::ranges::find_if(fields_, named(name));
  return found == fields_.end() ? std::nullopt : std::optional(found->second);
}

std::size_t Headers::count(std::string_view name) const {
  return std::ranges::count_if(fields_, named(name));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  std::erase_if(fields_, named(name));
  add(std::move(name), std::move(value));
}

std::string on_one_line(std::string_view value) {
  std::string line(value);
  std::ranges::replace_if(
      line, [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return line;
}

}  // namespace quorvin::http

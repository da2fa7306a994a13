#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/url.h"

namespace quorvin::http {

/// Header fields in their order, looked up without regard to the case of the name.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Parameters::value_type> fields) : fields_(fields) {}

  /// The first field of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  void add(std::string name, std::string value);
  /// Replaces what the name has so far.
  void set(std::string name, std::string value);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  Parameters fields_;
};

/// Line breaks would let a value from outside add fields of its own, so they become blanks on the wire.
std::string on_one_line(std::string_view value);

}  // namespace quorvin::http

#pragma once

#include "base/json.h"

namespace quorvin::yaml {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The first document, with YAML 1.1 types: unquoted no, 7 and ~ are no texts. An empty document is null.
Json parse(std::string_view text);

/// Block style, sorted keys, ASCII only. Every value reads back with its type: "007" and "no" stay texts.
std::string dump(const Json& value);

}  // namespace quorvin::yaml

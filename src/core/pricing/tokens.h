#pragma once

#include <cstdint>

#include "base/json.h"

namespace quorvin::core {

struct TokenCounts {
  /// From the "usage" object of a model's reply.
  static TokenCounts from_usage(const Json& usage) {
    return {.input = json::integer(usage, "input_tokens"),
            .output = json::integer(usage, "output_tokens"),
            .cache_read = json::integer(usage, "cache_read_input_tokens"),
            .cache_creation = json::integer(usage, "cache_creation_input_tokens")};
  }

  std::int64_t all() const { return input + output + cache_read + cache_creation; }

  TokenCounts& operator+=(const TokenCounts& other) {
    input += other.input;
    output += other.output;
    cache_read += other.cache_read;
    cache_creation += other.cache_creation;
    return *this;
  }

  std::int64_t input = 0;  ///< Without the cached ones.
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_creation = 0;
};

}  // namespace quorvin::core

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::pipeline {

/// How many records a feature list holds, and how many of them pass.
struct FeatureTally {
  std::int64_t total = 0;
  std::int64_t passing = 0;

  bool operator==(const FeatureTally&) const = default;
};

/// The tally of a feature list's text, as features_in() and Feature::passes() would count after json::parse, but read
/// in one pass that builds nothing: a small fraction of the time. None when the text is not plain, well-formed JSON,
/// such as a damaged one: then the whole parse is to judge it.
std::optional<FeatureTally> quick_tally(std::string_view text);

}  // namespace quorvin::pipeline

#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace quorvin::core {

/// In US dollars per token, unless said otherwise.
struct Price {
  /// Cache prices that are 0 are derived from the input price.
  Price with_cache_defaults() const;
  Price map(auto change) const { return {change(input), change(output), change(cache_write), change(cache_read)}; }

  double input = 0;
  double output = 0;
  double cache_write = 0;
  double cache_read = 0;
};

inline constexpr double MILLION = 1e6;

/// Prices by lower-case model name, in the order in which the names came.
class PriceTable {
 public:
  struct Entry {
    std::string name;
    Price price;
  };

  /// From the community list, or a file made of it. "vendor/model" also answers to "model".
  static PriceTable from_list(const Json& models);
  static const PriceTable& built_in();
  static Price default_price();

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void set(const std::string& name, const Price& price);

  std::optional<Entry> find(const std::string& name) const;
  /// The first entry whose name contains this one, or is contained in it.
  std::optional<Entry> find_similar(std::string_view name) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace quorvin::core

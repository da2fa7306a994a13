#pragma once

#include <array>

#include "base/refreshing.h"
#include "core/pricing/price_table.h"
#include "core/settings/config.h"

namespace quorvin::core {

/// A model with one of these anywhere in its name is billed in US dollars.
inline constexpr std::array<std::string_view, 10> USD_MODEL_PREFIXES = {
    "claude", "gpt", "gemini", "llama", "mistral", "o1", "o3", "o4", "deepseek", "command"};

/// Finds a model's price: the user's own, else the community list's, else a built-in one. No lookup fails.
class ModelPricingService {
 public:
  explicit ModelPricingService(const Config& config, std::stop_token shutdown = {});

  Price get_pricing(std::string_view model, const std::stop_token& stop = {});
  Price get_pricing_per_million(std::string_view model, const std::stop_token& stop = {});

  /// "USD" or "CNY".
  std::string infer_currency(std::string_view model) const;

 private:
  std::optional<Price> listed_price(std::string_view model, const std::string& name, const std::stop_token& stop);

  const Config& config_;
  Refreshing<PriceTable> table_;
  std::mutex mutex_;  ///< Guards the table's content, which learns the names that it matched.
};

}  // namespace quorvin::core

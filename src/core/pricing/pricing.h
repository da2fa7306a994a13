#pragma once

#include "core/pricing/exchange_rate.h"
#include "core/pricing/model_pricing.h"
#include "core/pricing/tokens.h"

namespace quorvin::core {

/// What tokens cost, and in which currency. Nothing here fails. Prices are fetched at most once a day and rates once an
/// hour, by the call that needs them; `stop` or `shutdown` cuts that short, and the answer then comes from local data.
class Pricing {
 public:
  Pricing(const Config& config, Database& database, const std::stop_token& shutdown = {})
      : models_(config, shutdown), exchange_rates_(database, shutdown) {}

  /// In US dollars, rounded to 6 decimals.
  double calculate_cost(std::string_view model, const TokenCounts& tokens, const std::stop_token& stop = {});

  /// "USD" or "CNY". An empty name stands for the model of the coding CLI's user settings.
  std::string get_currency(std::string_view model = "") const;

  /// Per million tokens.
  Price get_model_pricing(std::string_view model, const std::stop_token& stop = {}) {
    return models_.get_pricing_per_million(model, stop);
  }

  double yuan_per_dollar(const std::stop_token& stop = {}) { return exchange_rates_.get_rate("USD", "CNY", stop); }
  ExchangeRateService& exchange_rates() { return exchange_rates_; }

 private:
  ModelPricingService models_;
  ExchangeRateService exchange_rates_;
};

}  // namespace quorvin::core

#include "core/pricing/pricing.h"

#include "base/text.h"
#include "core/settings/cli_settings.h"

namespace quorvin::core {

double Pricing::calculate_cost(std::string_view model, const TokenCounts& tokens, const std::stop_token& stop) {
  const Price price = models_.get_pricing(model, stop);
  const auto cost = [](std::int64_t count, double each) { return static_cast<double>(count) * each; };
  return text::round(cost(tokens.input, price.input) + cost(tokens.output, price.output) +
                         cost(tokens.cache_read, price.cache_read) + cost(tokens.cache_creation, price.cache_write),
                     6);
}

std::string Pricing::get_currency(std::string_view model) const try {
  return model.empty() ? models_.infer_currency(get_current_model()) : models_.infer_currency(model);
} catch (const std::runtime_error&) {
  return "USD";
}

}  // namespace quorvin::core

#include "core/pricing/model_pricing.h"

#include <cmath>

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/pricing/price_sources.h"
#include "core/providers/instances.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.model_pricing_service");
constexpr Duration TABLE_LIFETIME = 24h;

/// None when a price is no number. A form may have sent one as a text.
std::optional<Price> read_form_prices(const Json& form) {
  const auto amount = [&](const char* field) { return text::parse_number(json::display(form, field)); };
  const auto amount_if_set = [&](const char* field) { return json::is_set(form, field) ? amount(field) : 0.0; };
  const auto input = amount("input_price");
  const auto output = amount("output_price");
  const auto cache_write = amount_if_set("cache_write_price");
  const auto cache_read = amount_if_set("cache_read_price");
  if (!input || !output || !cache_write || !cache_read) return std::nullopt;
  return Price{*input, *output, *cache_write, *cache_read}
      .map([](double per_million) { return std::abs(per_million) / MILLION; })
      .with_cache_defaults();
}

std::optional<Price> user_price(const Config& config, std::string_view model) {
  for (const auto& instance : provider_instances(config)) {
    const auto has = [&](const char* field) { return !json::display(instance.values(), field).empty(); };
    if (instance.model() == model && has("input_price") && has("output_price")) {
      return read_form_prices(instance.values());
    }
  }
  return std::nullopt;
}

std::optional<Price> similar_price(const PriceTable& table, std::string_view model, const std::string& name) {
  if (const auto entry = table.find_similar(name)) {
    logger.info("模型 '{}' 模糊匹配到 '{}'", model, entry->name);
    return entry->price;
  }
  static const Regex DATED_NAME(R"((.+)-\d{8})");
  const auto dated = DATED_NAME.match(name);
  const auto entry = dated ? table.find_similar((*dated)[1]) : std::nullopt;
  if (!entry) return std::nullopt;
  logger.info("模型 '{}' 去日期后匹配到 '{}'", model, entry->name);
  return entry->price;
}

std::optional<Price> built_in_price(std::string_view model, const std::string& name) {
  auto entry = PriceTable::built_in().find(name);
  if (!entry) entry = PriceTable::built_in().find_similar(name);
  if (!entry) return std::nullopt;
  logger.info("模型 '{}' 使用内置兜底价格 ({})", model, entry->name);
  return entry->price;
}

}  // namespace

ModelPricingService::ModelPricingService(const Config& config, std::stop_token shutdown)
    : config_(config), table_(TABLE_LIFETIME, std::move(shutdown), load_price_table) {}

Price ModelPricingService::get_pricing(std::string_view model, const std::stop_token& stop) {
  if (const std::string name = text::lower(text::trim(model)); !name.empty()) {
    if (const auto price = user_price(config_, model)) return *price;
    if (const auto price = listed_price(model, name, stop)) return *price;
    if (const auto price = built_in_price(model, name)) return *price;
  }
  logger.warning("模型 '{}' 未找到任何定价，使用默认价格", model);
  return PriceTable::default_price();
}

Price ModelPricingService::get_pricing_per_million(std::string_view model, const std::stop_token& stop) {
  return get_pricing(model, stop).map([](double per_token) { return text::round(per_token * MILLION, 4); });
}

std::string ModelPricingService::infer_currency(std::string_view model) const {
  if (text::contains_any(text::lower(model), USD_MODEL_PREFIXES)) return "USD";
  const auto instance = get_current_custom_config(config_);
  const std::string currency = instance ? json::text(instance->values(), "currency") : "";
  return currency.empty() ? "USD" : currency;
}

std::optional<Price> ModelPricingService::listed_price(std::string_view model, const std::string& name,
                                                       const std::stop_token& stop) {
  const auto table = table_.get(stop);
  const std::lock_guard lock(mutex_);
  if (const auto entry = table->find(name)) return entry->price;
  const auto price = similar_price(*table, model, name);
  if (price) table->set(name, *price);
  return price;
}

}  // namespace quorvin::core

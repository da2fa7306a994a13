#include "core/pricing/price_table.h"

#include <array>

#include "base/text.h"

namespace quorvin::core {
namespace {

constexpr double CACHE_WRITE_FACTOR = 1.25;
constexpr double CACHE_READ_FACTOR = 0.1;
constexpr const char* DEFAULT_MODEL = "claude-3-5-sonnet-20241022";

constexpr std::array<std::pair<const char*, Price>, 9> BUILT_IN_PER_MILLION = {{
    {"claude-opus-4-7", {5.00, 25.00, 6.25, 0.50}},
    {"claude-opus-4-6", {5.00, 25.00, 6.25, 0.50}},
    {"claude-sonnet-4-6", {3.00, 15.00, 3.75, 0.30}},
    {"claude-sonnet-4-5-20250514", {3.00, 15.00, 3.75, 0.30}},
    {"claude-haiku-4-5-20251001", {1.00, 5.00, 1.25, 0.10}},
    {DEFAULT_MODEL, {3.00, 15.00, 3.75, 0.30}},
    {"gpt-4o", {2.50, 10.00, 2.50, 1.25}},
    {"gpt-4o-mini", {0.15, 0.60, 0.15, 0.075}},
    {"deepseek-chat", {0.27, 1.10, 0.27, 0.07}},
}};

std::optional<Price> read_price(const Json& entry) {
  const auto input = json::as_number(json::at(entry, "input_cost_per_token"));
  const auto output = json::as_number(json::at(entry, "output_cost_per_token"));
  if (!input || !output || (*input == 0 && *output == 0)) return std::nullopt;
  return Price{*input, *output, json::number(entry, "cache_creation_input_token_cost"),
               json::number(entry, "cache_read_input_token_cost")}
      .with_cache_defaults();
}

}  // namespace

Price Price::with_cache_defaults() const {
  return {input, output, cache_write != 0 ? cache_write : input * CACHE_WRITE_FACTOR,
          cache_read != 0 ? cache_read : input * CACHE_READ_FACTOR};
}

PriceTable PriceTable::from_list(const Json& models) {
  PriceTable table;
  for (const auto& [listed_name, entry] : json::as_object(models).items()) {
    const auto price = read_price(entry);
    if (!price) continue;
    const std::string name = text::lower(text::trim(listed_name));
    table.set(name, *price);
    if (const auto short_name = text::split(name, "/").back(); !table.find(short_name)) table.set(short_name, *price);
  }
  return table;
}

const PriceTable& PriceTable::built_in() {
  static const PriceTable table = [] {
    PriceTable built;
    for (const auto& [name, price] : BUILT_IN_PER_MILLION) {
      built.set(name, price.map([](double amount) { return amount / MILLION; }));
    }
    return built;
  }();
  return table;
}

Price PriceTable::default_price() {
  return built_in().find(DEFAULT_MODEL)->price;
}

void PriceTable::set(const std::string& name, const Price& price) {
  if (name.empty()) return;  // It would be contained in every name.
  const auto [position, is_new] = positions_.try_emplace(name, entries_.size());
  if (is_new) entries_.push_back({name});
  entries_[position->second].price = price;
}

std::optional<PriceTable::Entry> PriceTable::find(const std::string& name) const {
  const auto position = positions_.find(name);
  return position == positions_.end() ? std::nullopt : std::optional(entries_[position->second]);
}

std::optional<PriceTable::Entry> PriceTable::find_similar(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (text::contains(entry.name, name) || text::contains(name, entry.name)) return entry;
  }
  return std::nullopt;
}

}  // namespace quorvin::core

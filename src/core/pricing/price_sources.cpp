#include "core/pricing/price_sources.h"

#include <array>

#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/pricing/public_source.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.model_pricing_service");

constexpr PublicSource COMMUNITY_LIST = {.host_setting = "DELVARE_PRICE_LIST_HOST",
                                         .default_host = "https://raw.githubusercontent.com",
                                         .path = "/BerriAI/litellm/main/model_prices_and_context_window.json",
                                         .timeout = 15s};
/// An answer with no more models than this is not the list.
constexpr std::size_t IMPLAUSIBLY_FEW_MODELS = 100;
constexpr std::chrono::duration<double> CACHE_LIFETIME = std::chrono::days(7);
constexpr std::array PRICE_FIELDS = {"input_cost_per_token", "output_cost_per_token", "cache_read_input_token_cost",
                                     "cache_creation_input_token_cost"};

Path cache_file() {
  return data_dir() / "model_prices.json";
}

void save_cache(const Json& list) try {
  Json models = Json::object();
  for (const auto& [name, entry] : list.items()) {
    for (const char* field : PRICE_FIELDS) {
      if (const Json& price = json::at(entry, field); !price.is_null()) models[name][field] = price;
    }
  }
  os::replace_file(cache_file(), json::spaced({{"_ts", time::to_epoch_seconds()}, {"models", std::move(models)}}));
} catch (const std::runtime_error& error) {
  logger.warning("保存价格缓存失败: {}", error.what());
}

PriceTable from_community_list(const std::stop_token& stop) try {
  const Json list = COMMUNITY_LIST.fetch(stop);
  if (json::as_object(list).size() <= IMPLAUSIBLY_FEW_MODELS) return {};
  auto table = PriceTable::from_list(list);
  if (table.empty()) return {};
  save_cache(list);
  logger.info("模型价格库已从远程更新 ({} 个模型)", table.size());
  return table;
} catch (const std::runtime_error& error) {
  logger.warning("远程价格库获取失败: {}", error.what());
  return {};
}

PriceTable from_cache_file() try {
  if (!files::exists(cache_file())) return {};
  const Json cache = json::parse(files::read_text(cache_file()));
  if (time::to_epoch_seconds() - json::number(cache, "_ts") > CACHE_LIFETIME.count()) {
    logger.info("本地价格缓存已过期(>7天)");
    return {};
  }
  auto table = PriceTable::from_list(json::at(cache, "models"));
  if (!table.empty()) logger.info("模型价格库从本地缓存加载 ({} 个模型)", table.size());
  return table;
} catch (const std::runtime_error& error) {
  logger.warning("加载本地价格缓存失败: {}", error.what());
  return {};
}

PriceTable from_factory_file() try {
  const Path file = application_root() / "backend" / "data" / "bundled_model_prices.json";
  if (!files::exists(file)) return {};
  auto table = PriceTable::from_list(json::at(json::parse(files::read_text(file)), "models"));
  if (!table.empty()) logger.info("模型价格库从内置出厂文件加载 ({} 个模型)", table.size());
  return table;
} catch (const std::runtime_error& error) {
  logger.warning("加载内置出厂价格文件失败: {}", error.what());
  return {};
}

}  // namespace

PriceTable load_price_table(const std::stop_token& stop) {
  if (auto table = from_community_list(stop); !table.empty()) return table;
  if (auto table = from_cache_file(); !table.empty()) return table;
  if (auto table = from_factory_file(); !table.empty()) return table;
  logger.warning("所有价格源都失败，使用内置兜底价格 ({} 个模型)", PriceTable::built_in().size());
  return PriceTable::built_in();
}

}  // namespace quorvin::core

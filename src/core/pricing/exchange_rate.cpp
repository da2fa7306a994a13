#include "core/pricing/exchange_rate.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "core/pricing/public_source.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.exchange_rate");
constexpr Duration RATES_LIFETIME = 1h;
constexpr PublicSource RATE_SERVICE = {.host_setting = "DELVARE_EXCHANGE_RATE_HOST",
                                       .default_host = "https://open.er-api.com",
                                       .path = "/v6/latest/USD",
                                       .timeout = 10s};

const Json& default_rates() {
  static const Json rates = {{"CNY", 7.2}, {"EUR", 0.92}, {"GBP", 0.79}, {"JPY", 150.0}};
  return rates;
}

Json fetch_rates(const std::stop_token& stop) try {
  const Json answer = RATE_SERVICE.fetch(stop);
  Json rates = Json::object();
  if (json::text(answer, "result") != "success") return rates;
  for (const auto& [code, value] : json::object(answer, "rates").items()) {
    if (const auto rate = json::as_number(value); rate && code != "USD") rates[code] = *rate;
  }
  return rates;
} catch (const std::runtime_error& error) {
  logger.warning("汇率API请求失败: {}", error.what());
  return nullptr;
}

}  // namespace

ExchangeRateService::ExchangeRateService(Database& database, std::stop_token shutdown)
    : database_(database),
      rates_(RATES_LIFETIME, std::move(shutdown), [this](const std::stop_token& stop) { return load(stop); }) {}

double ExchangeRateService::get_rate(std::string_view from, std::string_view to, const std::stop_token& stop) {
  const std::string source = text::upper(from);
  const std::string target = text::upper(to);
  if (source == target) return 1;

  const auto rates = rates_.get(stop);
  const auto per_dollar = [&](const std::string& code) {
    return json::number(*rates, code, json::number(default_rates(), code, 1));
  };
  if (source == "USD") return per_dollar(target);
  return per_dollar(source) > 0 ? text::round(per_dollar(target) / per_dollar(source), 6) : 1;
}

Json ExchangeRateService::get_history(int limit) const try {
  return read_log(limit);
} catch (const std::runtime_error& error) {
  logger.error("获取历史失败: {}", error.what());
  return Json::array();
}

Json ExchangeRateService::load(const std::stop_token& stop) {
  if (Json rates = fetch_rates(stop); !rates.empty()) {
    logger.info("汇率API成功获取, CNY={} (缓存1小时)", json::display(rates, "CNY", "N/A"));
    log_rates(rates);
    return rates;
  }
  if (Json rates = last_logged_rates(); !rates.empty()) {
    logger.warning("汇率API失败，使用数据库最近记录");
    return rates;
  }
  logger.warning("汇率API和数据库都失败，使用默认汇率");
  return default_rates();
}

void ExchangeRateService::log_rates(const Json& rates) try {
  database_.execute("INSERT INTO exchange_rate_log (timestamp, base, rates, source) VALUES (?, 'USD', ?, 'api')",
                    [&](SQLite::Statement& insert) {
                      insert.bind(1, time::utc_iso());
                      insert.bind(2, json::spaced(rates));
                    });
} catch (const std::runtime_error& error) {
  logger.error("保存 DB 失败: {}", error.what());
}

Json ExchangeRateService::last_logged_rates() const try {
  const Json newest = read_log(1);
  return newest.empty() ? Json() : json::object(newest.front(), "rates");
} catch (const std::runtime_error& error) {
  logger.error("加载 DB 失败: {}", error.what());
  return nullptr;
}

Json ExchangeRateService::read_log(int limit) const {
  const auto reader = database_.open_reader();
  SQLite::Statement row(reader,
                        "SELECT id, timestamp, base, rates, source FROM exchange_rate_log ORDER BY id DESC LIMIT ?");
  row.bind(1, limit);
  Json entries = Json::array();
  while (row.executeStep()) {
    entries.push_back({{"id", row.getColumn("id").getInt64()},
                       {"timestamp", row.getColumn("timestamp").getString()},
                       {"base", row.getColumn("base").getString()},
                       {"rates", json::parse(row.getColumn("rates").getString())},
                       {"source", row.getColumn("source").getString()}});
  }
  return entries;
}

}  // namespace quorvin::core

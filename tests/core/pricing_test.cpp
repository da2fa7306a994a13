#include "core/pricing/pricing.h"

#include <thread>

#include "base/time.h"
#include "core/providers/instances.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::sandbox;

/// Plays the host that this setting names.
class PublicHost : public test::ScriptedServer {
 public:
  PublicHost(const char* setting, const http::Handler& handler)
      : ScriptedServer([&](http::RouteGroup router) { router.get("/{path:path}", handler); }) {
    os::set_env(setting, url());
  }
};

Json listed(double input_per_million) {
  return {{"input_cost_per_token", input_per_million / MILLION}, {"output_cost_per_token", 0}, {"mode", "chat"}};
}

class Prices : public testing::Test {
 protected:
  const Path cache = sandbox().data_dir() / "model_prices.json";
  Config config;
  Database database;
  Pricing pricing{config, database};
};

TEST_F(Prices, ComeFromTheListByExactShortOrSimilarName) {
  Json list = {{"free", listed(0)},           {"vendor/", listed(9)},      {"vendor/Short", listed(1)},
               {"other/short", listed(2)},    {"vendor/named", listed(3)}, {"named", listed(4)},
               {"claude-opus-4-6", listed(5)}};
  for (int i = 0; i < 100; ++i) list[fmt::format("filler-{}", i)] = "no object";
  const PublicHost host("DELVARE_PRICE_LIST_HOST", [&](const http::Request&) { return list; });

  for (const auto& [model, input] : {std::pair(" SHORT ", 1.0),
                                     {"named", 4},
                                     {"claude-opus-4-20250514", 5},
                                     {"claude-opus-4", 5},
                                     {"gpt-4o-mini", 0.15},
                                     {"free", 3},
                                     {"", 3}}) {
    EXPECT_EQ(pricing.get_model_pricing(model).input, input) << model;
  }
  EXPECT_EQ(pricing.get_model_pricing("named").cache_write, 5);
  EXPECT_EQ(pricing.get_model_pricing("named").cache_read, 0.4);
  ASSERT_EQ(host.requests().size(), 1);
  EXPECT_EQ(host.requests()[0].headers.get("user-agent"), "Quorvin/1.0");
  EXPECT_EQ(test::read_json(cache)["models"]["named"],
            R"({"input_cost_per_token": 4e-6, "output_cost_per_token": 0})"_j);
}

TEST_F(Prices, FallBackOnARecentCacheAndThenOnTheBuiltInTable) {
  const PublicHost too_short("DELVARE_PRICE_LIST_HOST", [](const http::Request&) { return Json{{"m1", listed(9)}}; });
  const auto cached_for = [&](Duration age) {
    test::write_json(cache, {{"_ts", time::to_epoch_seconds(time::now() - age)}, {"models", {{"m1", listed(7)}}}});
    return Pricing(config, database).get_model_pricing("m1").input;
  };
  EXPECT_EQ(cached_for(6 * 24h), 7);
  EXPECT_EQ(cached_for(8 * 24h), 3);
  EXPECT_EQ(pricing.calculate_cost("claude-sonnet-4-6", {1000, 1000, 1000, 1000}), 0.02205);
}

TEST_F(Prices, OfTheUsersOwnComeFirst) {
  config.update([](Settings& settings) {
    settings.custom_providers =
        R"([{"id": "a", "model": "Mine", "currency": "CNY", "input_price": -1, "output_price": "2"},
                                    {"id": "b", "model": "gpt-4o", "input_price": 1, "output_price": "dear"}])"_j;
  });
  EXPECT_EQ(pricing.calculate_cost("Mine", {1'000'000, 1'000'000, 1'000'000, 1'000'000}), 4.35);
  EXPECT_EQ(pricing.get_model_pricing("gpt-4o").input, 2.5);

  EXPECT_EQ(pricing.get_currency("Mine"), "USD");
  switch_provider_instance(config, "a");
  EXPECT_EQ(pricing.get_currency("Mine"), "CNY");
  EXPECT_EQ(pricing.get_currency("my-GPT"), "USD");
}

TEST_F(Prices, RatesAreFetchedOnceAndOutliveTheirService) {
  auto& offline = pricing.exchange_rates();
  EXPECT_EQ(offline.get_rate("usd", "cny"), 7.2);
  EXPECT_EQ(offline.get_rate("CNY", "USD"), 0.138889);
  EXPECT_EQ(offline.get_rate("USD", "XYZ"), 1);

  PublicHost host("DELVARE_EXCHANGE_RATE_HOST", [](const http::Request&) {
    return R"({"result": "success", "rates": {"USD": 1, "CNY": 7, "BAD": "x", "NIL": 0}})"_j;
  });
  ExchangeRateService online(database);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { EXPECT_EQ(online.get_rate("USD", "CNY"), 7); });
  }
  EXPECT_EQ(online.get_rate("NIL", "CNY"), 1);
  EXPECT_EQ(host.requests().size(), 1);
  EXPECT_EQ(json::compact(online.get_history().at(0)["rates"]), R"({"CNY":7.0,"NIL":0.0})");

  host.stop();
  EXPECT_EQ(ExchangeRateService(database).get_rate("USD", "CNY"), 7);
}

TEST_F(Prices, AStoppedFetchSpoilsNothingForTheNextCaller) {
  std::stop_source stop;
  const PublicHost host("DELVARE_EXCHANGE_RATE_HOST", [&](const http::Request& request) {
    if (stop.request_stop()) sleep_for(test::PATIENCE, request.stop);
    return R"({"result": "success", "rates": {"CNY": 7}})"_j;
  });
  EXPECT_EQ(pricing.yuan_per_dollar(stop.get_token()), 7.2);
  EXPECT_EQ(pricing.yuan_per_dollar(), 7);
}

}  // namespace
}  // namespace quorvin::core

#pragma once

#include "base/json.h"
#include "base/refreshing.h"
#include "core/usage/database.h"

namespace quorvin::core {

/// Rates from a public service, else the last that it gave, else built-in ones. Nothing here fails.
class ExchangeRateService {
 public:
  explicit ExchangeRateService(Database& database, std::stop_token shutdown = {});

  /// How many units of `to` one unit of `from` is worth.
  double get_rate(std::string_view from, std::string_view to, const std::stop_token& stop = {});

  /// The logged fetches, newest first.
  Json get_history(int limit = 30) const;

 private:
  Json load(const std::stop_token& stop);
  void log_rates(const Json& rates);
  Json last_logged_rates() const;
  Json read_log(int limit) const;

  Database& database_;
  Refreshing<Json> rates_;  ///< Currency code to units per US dollar.
};

}  // namespace quorvin::core

#pragma once

#include "core/pricing/pricing.h"

namespace quorvin::core {

/// Corrects, once per database, the currencies, rates and costs that early versions recorded.
class DataMigration {
 public:
  DataMigration(Database& database, Pricing& pricing) : database_(database), pricing_(pricing) {}

  /// Does nothing once it has succeeded. A failure is logged, and leaves the data as it was.
  void run();
  /// The same, but not again after a failure: for callers that are too frequent to pay for that.
  void run_unless_tried();

 private:
  enum class State { untried, failed, done };

  bool is_applied();
  void fix_currency_and_cost(double current_rate);

  Database& database_;
  Pricing& pricing_;

  std::mutex mutex_;
  std::atomic<State> state_ = State::untried;
};

}  // namespace quorvin::core

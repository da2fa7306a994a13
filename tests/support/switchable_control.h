#pragma once

#include <atomic>

#include "agent/runner/run_control.h"

namespace quorvin::test {

/// A RunControl that a test sets by hand.
struct SwitchableControl final : agent::RunControl {
  Order order() const override { return current; }
  void add_cli_pid(int) override { ++children; }
  void remove_cli_pid(int) override { --children; }

  std::atomic<Order> current = Order::proceed;
  std::atomic<int> children = 0;
};

}  // namespace quorvin::test

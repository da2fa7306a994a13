#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

struct BashRecord {
  std::string command;
  std::string result;
};

/// The shell commands of one run of the CLI, and what they printed, gathered from the runner's events.
class BashLog {
 public:
  void observe(const Json& event);

  const std::vector<BashRecord>& records() const { return records_; }

 private:
  std::vector<BashRecord> records_;
  /// A call carries no id, so results are paired with calls in their order. None stands for a call of another tool.
  std::deque<std::optional<std::size_t>> waiting_;
};

}  // namespace quorvin::pipeline

#pragma once

namespace quorvin::agent {

/// What runners see of the long run that they work for. Any number of them may share one, each on its own thread.
class RunControl {
 public:
  enum class Order { proceed, pause, stop };

  virtual ~RunControl() = default;

  /// Asked several times a second, so a change needs no wake-up. A persistent run holds its CLI for as long as this is
  /// `pause`; a one-shot run takes that for a stop.
  virtual Order order() const = 0;

  /// Each child is added once it has started, and removed once it is gone.
  virtual void add_cli_pid(int pid) = 0;
  virtual void remove_cli_pid(int pid) = 0;
};

}  // namespace quorvin::agent

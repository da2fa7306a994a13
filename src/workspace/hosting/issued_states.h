#pragma once

#include <map>
#include <mutex>
#include <string>

#include "os/wait.h"

namespace quorvin::workspace {

/// The "state" values of the authorisations under way, by which a callback proves that we asked for it.
class IssuedStates {
 public:
  std::string issue(const std::string& platform);

  /// Whether it was issued for that platform within the last hour. A state can be tried once.
  bool redeem(const std::string& state, const std::string& platform);

 private:
  struct Issue {
    std::string platform;
    WaitLimit validity;
  };

  std::mutex mutex_;
  std::map<std::string, Issue> issues_;
};

}  // namespace quorvin::workspace

#include "workspace/hosting/issued_states.h"

#include "base/crypto.h"

namespace quorvin::workspace {
namespace {

constexpr std::size_t STATE_DIGITS = 16;
constexpr Duration STATE_LIFETIME = 1h;

}  // namespace

std::string IssuedStates::issue(const std::string& platform) {
  std::string state = random_hex(STATE_DIGITS);
  const std::lock_guard lock(mutex_);
  std::erase_if(issues_, [](const auto& entry) { return entry.second.validity.expired(); });
  issues_[state] = {platform, STATE_LIFETIME};
  return state;
}

bool IssuedStates::redeem(const std::string& state, const std::string& platform) {
  const std::lock_guard lock(mutex_);
  const auto issue = issues_.extract(state);
  return issue && issue.mapped().platform == platform && !issue.mapped().validity.expired();
}

}  // namespace quorvin::workspace

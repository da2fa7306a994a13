#include "agent/skills/skill_commit.h"

#include "base/text.h"
#include "os/process.h"

namespace quorvin::agent {
namespace {

constexpr Duration GIT_TIMEOUT = 10s;

}  // namespace

void commit_skills(const Path& folder, const std::string& pathspec, const std::string& message,
                   const std::stop_token& stop) {
  const auto git = [&](const std::vector<std::string>& command) {
    const auto result = os::run({.args = command, .cwd = folder}, {.timeout = GIT_TIMEOUT, .stop = stop});
    if (result.timed_out() || result.stopped()) throw std::runtime_error(text::join(command, " ") + " did not finish");
  };
  git({"git", "add", pathspec});
  git({"git", "commit", "-m", message});
}

}  // namespace quorvin::agent

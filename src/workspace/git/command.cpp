#include "workspace/git/command.h"

#include "base/text.h"

namespace quorvin::workspace {

os::RunResult run_git(const Path& folder, std::vector<std::string> args, const os::RunOptions& options,
                      const os::Environment& variables) {
  os::Environment environment = os::current_environment();
  environment["LC_ALL"] = "C";
  environment["GIT_TERMINAL_PROMPT"] = "0";
  environment["SSH_ASKPASS_REQUIRE"] = "force";
  for (const auto& [name, value] : variables) environment[name] = value;

  args.insert(args.begin(), "git");
  os::RunResult result = os::run({.args = std::move(args), .cwd = folder, .env = std::move(environment)}, options);
  result.output = text::repair_utf8(result.output);
  result.errors = text::repair_utf8(result.errors);
  return result;
}

}  // namespace quorvin::workspace

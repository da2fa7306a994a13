#include "support/real_cli.h"

#include "os/platform.h"
#include "support/checkout.h"
#include "support/testing.h"

namespace quorvin::test {
namespace {

/// npm installs only the package for this system.
Path installed_program() {
  for (const Path& package : files::list(source_dir() / "build/tools/node_modules/@anthropic-ai")) {
    if (files::is_file(package / "claude")) return package / "claude";
  }
  throw std::runtime_error("the coding CLI is not installed: run tools/setup tests");
}

}  // namespace

void use_real_cli() {
  // For root the CLI skips permissions only on a machine that is declared a throw-away one, as a sandbox is. The
  // server passes that on from its own environment.
  if (os::runs_as_root()) os::set_env("IS_SANDBOX", "1");
  sandbox().stand_in("claude", fmt::format("export CLAUDE_CODE_MAX_RETRIES=0\nexec '{}' \"$@\"", installed_program()));
}

}  // namespace quorvin::test

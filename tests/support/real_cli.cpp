#include "support/real_cli.h"

#include <unistd.h>

#include "support/checkout.h"
#include "support/testing.h"

namespace quorvin::test {
namespace {

/// The CLI refuses to skip permissions as root. So it runs as nobody, who is first let into what root has made.
constexpr const char* AS_NOBODY = R"(chmod -R a+rwX "$HOME" "$TMPDIR" . 2>/dev/null
umask 0
exec setpriv --reuid=65534 --regid=65534 --clear-groups)";

/// npm installs only the package for this system.
Path installed_program() {
  for (const Path& package : files::list(source_dir() / "build/tools/node_modules/@anthropic-ai")) {
    if (files::is_file(package / "claude")) return package / "claude";
  }
  throw std::runtime_error("the coding CLI is not installed: run tools/setup tests");
}

}  // namespace

void use_real_cli() {
  const bool is_root = geteuid() == 0;
  Path program = installed_program();
  if (is_root) {
    // The checkout may lie where nobody can't go, and git distrusts a repository that has two owners.
    program = link_or_copy(program, sandbox().root() / "real-cli");
    fs::permissions(sandbox().root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    os::append_to_file(sandbox().home() / ".gitconfig", "[safe]\n\tdirectory = *\n");
  }
  sandbox().stand_in(
      "claude", fmt::format("export CLAUDE_CODE_MAX_RETRIES=0\n{} '{}' \"$@\"", is_root ? AS_NOBODY : "exec", program));
}

}  // namespace quorvin::test

#include "core/cli/cli_path_finder.h"

#include "base/text.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::sandbox;

Path install(const Path& file) {
  fs::permissions(test::write_file(file, "#!/bin/sh\n"), fs::perms::owner_all);
  return file;
}

/// Leaves the lookup nothing but the places of the installers. It only looks: nothing that it finds is started.
void hide_the_stand_in() {
  os::set_env("PATH", (sandbox().root() / "bin").string());
  fs::permissions(sandbox().root() / "bin/claude", fs::perms::owner_read);
}

TEST(CliLookup, GoesThroughTheInstallersPlacesInOrder) {
  hide_the_stand_in();
  EXPECT_EQ(check_cli_installed().problem, "Claude CLI 未安装");
  sandbox().stand_in("npm", R"(case $1 in list) echo "$3@2";; *) echo "$HOME/npm-$1";; esac)");
  const Path home = sandbox().home();
  EXPECT_EQ(check_cli_installed().problem,
            fmt::format("Claude CLI 已安装但不在 PATH 中。npm 全局 bin 目录: {}/npm-bin", home));

  const Path system = sandbox().system_root();
  for (const Path& folder : {home / "npm-prefix/bin", home / ".asdf/shims", home / ".nvm/versions/node/v9.0.0/bin",
                             home / ".nvm/versions/node/v18.17.1/bin", home / ".yarn/bin", home / ".local/bin",
                             system / "usr/bin", system / "usr/local/bin", system / "opt/homebrew/bin"}) {
    const Path better = install(folder / "claude");
    EXPECT_EQ(find_claude_cli(), better);
  }
}

TEST(CliLookup, KnowsNpmsPlacesOnWindows) {
  hide_the_stand_in();
  const Path home = sandbox().home();
  sandbox().stand_in("npm", "echo $HOME/prefix");
  os::set_env("APPDATA", (home / "roaming").string());
  for (const char* file : {"prefix/claude", "prefix/claude.cmd", "roaming/npm/claude.ps1", "roaming/npm/claude.cmd"}) {
    const Path better = test::write_file(home / file, "");
    EXPECT_EQ(find_claude_cli({}, os::Platform::windows), better);
  }
}

TEST(CliEnvironment, AddsFoldersOnlyBehindThoseOnThePath) {
  const Path home = sandbox().home();
  const Path target = install(home / "package/cli.js");
  install(home / ".nvm/versions/node/v20.5.0/bin/node");
  fs::create_symlink(target, home / "claude");

  auto environment = enrich_env_for_cli({{"PATH", "/mine::/usr/bin:/mine"}, {"SHELL", "fish"}}, home / "claude");
  EXPECT_EQ(text::replace_all(environment["PATH"], home.string(), "~"),
            "/mine:/usr/bin:~:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin:~/.local/bin:~/.npm-global/bin:"
            "~/.volta/bin:~/.yarn/bin:~/.local/share/pnpm:~/.asdf/shims:~/.nvm/versions/node/v20.5.0/bin:~/package");
  EXPECT_EQ(environment["HOME"], home);
  EXPECT_EQ(environment["SHELL"], "fish");
}

TEST(CliVersion, ComparesNumbersAndDistrustsAnythingElse) {
  for (const char* version : {"2.1.59", " 2.1.100 ", "2.2", "2.1.59.0"})
    EXPECT_TRUE(check_min_version(version, "2.1.59"));
  for (const char* version : {"2.1.6", "2.1", "3.x", ""}) EXPECT_FALSE(check_min_version(version, "2.1.59"));
  EXPECT_EQ(get_cli_version(sandbox().stand_in("claude", "echo 2.1.42; exit 1")), std::nullopt);
}

}  // namespace
}  // namespace quorvin::core

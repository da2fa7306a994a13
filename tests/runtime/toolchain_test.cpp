#include "base/text.h"
#include "runtime/system/folder_picker.h"
#include "runtime/system/openers.h"
#include "runtime/toolchain/dependencies.h"
#include "runtime/toolchain/runtime_check.h"
#include "support/testing.h"

namespace quorvin::runtime {
namespace {

using os::Platform;
using test::sandbox;

constexpr auto PATIENCE = duration_cast<std::chrono::seconds>(test::PATIENCE);

/// The report's entries by id.
Json check(Platform platform = Platform::linux, const ProbeTimeouts& timeouts = {PATIENCE, PATIENCE, PATIENCE}) {
  const Json report = get_runtime_check({}, platform, timeouts);
  Json entries;
  for (const Json& entry : report["dependencies"]) entries[json::text(entry, "id")] = entry;
  return entries;
}

std::string finding(const Json& entry) {
  return text::join({json::text(entry, "status"), json::text(entry, "version"), json::text(entry, "error")}, "|");
}

Path program_at(const Path& file, const std::string& script) {
  test::write_file(file, "#!/bin/sh\n" + script + "\n");
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

void uninstall(const char* name) {
  fs::remove(sandbox().root() / "bin" / name);
}

TEST(ToolchainCheck, TellsEachProgramsVersionOrTrouble) {
  const struct {
    Platform platform;
    const char *id, *program, *script, *expected;
  } cases[] = {
      {Platform::macos, "homebrew", "brew", "echo Homebrew 4; echo more", "ok|Homebrew 4|"},
      {Platform::macos, "homebrew", "brew", "exit 1", "check_failed||无法执行 brew --version"},
      {Platform::windows, "winget", "winget", "echo ' broken ' >&2; exit 1", "check_failed||broken"},
      {Platform::linux, "pkg_manager", "apt-get", "echo no; exit 1", "ok|apt-get|"},
      {Platform::linux, "git", "git", "echo git version 2; echo noise >&2", "ok|git version 2|"},
      {Platform::linux, "claude_cli", "claude", "echo 2.1.9 >&2", "ok|2.1.9|"},
      {Platform::linux, "docker", "docker", "[ $1 = info ]", "ok|docker 已就绪|"},
      {Platform::linux, "docker", "docker", "echo $1; [ $1 != info ]", "check_failed|--version|info"},
      {Platform::linux, "playwright", "npx", "true", "ok|已安装|"},
      {Platform::linux, "playwright", "npx", "echo no; exit 1",
       "missing||未检测到 Playwright，请运行 npx playwright install"},
  };
  for (const auto& [platform, id, program, script, expected] : cases) {
    sandbox().stand_in(program, script);
    EXPECT_EQ(finding(check(platform)[id]), expected) << script;
  }
}

TEST(ToolchainCheck, RunsItsProbesSideBySideAndCutsOffOneThatHangs) {
  sandbox().stand_in("git", "touch git-began; until [ -e claude-began ]; do sleep 0.01; done; echo met");
  sandbox().stand_in("claude", "touch claude-began; until [ -e git-began ]; do sleep 0.01; done; echo met");
  sandbox().stand_in("docker", "[ $1 = info ] && sleep 600; echo 27");
  Json entries = check(Platform::linux, {.usual = PATIENCE, .docker_info = 1s});
  EXPECT_EQ(finding(entries["git"]), "ok|met|");
  EXPECT_EQ(finding(entries["claude_cli"]), "ok|met|");
  EXPECT_THAT(finding(entries["docker"]), AllOf(StartsWith("check_failed|27|"), HasSubstr("timed out")));
}

TEST(ToolchainCheck, TakesTheHighestCopyOfNode) {
  sandbox().stand_in("node", "echo v18.19.0");
  const Path versions = sandbox().home() / ".nvm/versions/node";
  program_at(versions / "a/bin/node", "echo v100.1.0");
  const Path candidate = program_at(versions / "b/bin/node", "echo v100.1.0-rc1");
  program_at(versions / "c/bin/node", "echo v99");
  program_at(versions / "d/bin/node", "echo nightly");
  EXPECT_EQ(finding(check()["node"]), fmt::format("ok|v100.1.0-rc1 ({})|", candidate));
}

// Windows' table names no folder of this machine, so the stand-in is the only copy.
TEST(ToolchainCheck, OffersAnInstallOnlyOnceNodeIsRecentEnough) {
  const Path node = sandbox().stand_in("node", "echo nightly");
  EXPECT_EQ(finding(check(Platform::windows)["node"]), fmt::format("check_failed||{}: 无法解析版本 nightly", node));

  sandbox().stand_in("node", "echo v20.11.1");
  Json entries = check(Platform::windows);
  EXPECT_EQ(finding(entries["node"]),
            fmt::format("version_too_low|v20.11.1 ({})|当前最高可用版本 v20.11.1，需要 Node.js 22+", node));
  EXPECT_EQ(entries["node"]["auto_installable"], true);
  EXPECT_EQ(entries["claude_cli"]["auto_installable"], false);
  EXPECT_EQ(entries["claude_cli"]["missing_prerequisites"], R"(["node"])"_j);

  os::set_env("USERPROFILE", sandbox().home());
  program_at(sandbox().home() / "scoop/shims/node.cmd", "echo v22");
  entries = check(Platform::windows);
  EXPECT_EQ(entries["node"]["auto_installable"], false);
  EXPECT_EQ(entries["claude_cli"]["auto_installable"], true);
}

TEST(ToolchainCheck, ListsTheFoldersThatCanBeWrittenAndLeavesThemEmpty) {
  os::set_env("DELVARE_DESKTOP_LOG_DIR", test::write_file(sandbox().root() / "a file", "") / "logs");
  os::set_env("XDG_DATA_HOME", sandbox().root() / "data");
  EXPECT_EQ(finding(check()["writable_dirs"]),
            fmt::format("ok|{0}/home/.local/state/com.delvare.desktop, {0}/data/com.delvare.desktop, "
                        "{0}/home/.delvare, {0}/tmp/Quorvin|",
                        sandbox().root()));
  EXPECT_THAT(files::list(sandbox().root() / "tmp/Quorvin"), IsEmpty());
  EXPECT_THAT(finding(check(Platform::macos)["writable_dirs"]), HasSubstr("/Library/Logs/com.delvare.desktop, "));
  EXPECT_THAT(finding(check(Platform::windows)["writable_dirs"]), HasSubstr("/AppData/Local/com.delvare.desktop, "));
}

TEST(ToolchainCheck, HintsFitTheSystemAndItsPackageManager) {
  const auto hints = [](Platform platform, const std::optional<std::string>& manager, int row) {
    const auto definitions = dependency_definitions(platform, manager);
    std::vector<std::string> commands;
    for (const auto& hint : definitions[row].dependency.install) commands.push_back(hint.label + ": " + hint.command);
    return commands;
  };
  constexpr int GIT = 1, NODE = 2;
  EXPECT_THAT(hints(Platform::linux, {}, GIT),
              ElementsAre("apt: sudo apt-get install -y git", "yum: sudo yum install -y git"));
  EXPECT_THAT(hints(Platform::linux, "dnf", GIT), ElementsAre("dnf: sudo dnf install -y git"));
  EXPECT_THAT(hints(Platform::linux, "dnf", NODE),
              ElementsAre(EndsWith("| sudo bash - && sudo dnf install -y nodejs"), "官网: "));
  EXPECT_THAT(hints(Platform::macos, "dnf", NODE), ElementsAre("Homebrew: brew install node@22", "官网: "));
  EXPECT_THAT(hints(Platform::windows, {}, GIT), ElementsAre("winget: winget install --id Git.Git -e", "官网: "));
}

TEST(FolderPicker, AnswersWithTheChoiceOrWhyThereIsNone) {
  sandbox().stand_in("osascript", "echo /Users/me/项目/");
  EXPECT_EQ(select_folder({}, Platform::macos), R"({"success": true, "path": "/Users/me/项目"})"_j);
  EXPECT_THAT(json::text(select_folder({}, Platform::windows), "error"), StartsWith("缺少必要的系统工具: "));
  sandbox().stand_in("powershell", "true");
  EXPECT_EQ(select_folder({}, Platform::windows)["error"], "用户取消选择");

  EXPECT_EQ(select_folder({}, Platform::linux)["error"], "用户取消选择");
  EXPECT_THAT(sandbox().calls("kdialog"), IsEmpty());
  sandbox().stand_in("zenity", "sleep 600");
  EXPECT_EQ(select_folder({}, Platform::linux, 50ms)["error"], "选择超时");

  os::set_env("PATH", sandbox().root() / "bin");
  uninstall("zenity");
  sandbox().stand_in("kdialog", "echo /srv");
  EXPECT_EQ(select_folder({}, Platform::linux)["path"], "/srv");
  uninstall("kdialog");
  uninstall("yad");
  EXPECT_THAT(json::text(select_folder({}, Platform::linux), "error"), StartsWith("未找到文件选择工具"));
}

TEST(EditorOpener, LooksWhereItsInstallerPutsIt) {
  os::set_env("PATH", sandbox().root() / "bin");
  uninstall("code");
  EXPECT_EQ(open_in_vscode("/srv", {}, Platform::windows)["not_installed"], true);

  os::set_env("LOCALAPPDATA", sandbox().home());
  program_at(sandbox().home() / "Programs/Microsoft VS Code/Code.exe", "echo \"$1\" >opened");
  EXPECT_EQ(open_in_vscode("/a b", {}, Platform::windows), R"({"success": true})"_j);
  EXPECT_TRUE(test::eventually([] { return files::try_read_text("opened") == "/a b\n"; }));

  sandbox().stand_in("open", "true");
  EXPECT_EQ(open_in_vscode("-n", {}, Platform::macos), R"({"success": true})"_j);
  EXPECT_THAT(sandbox().calls("open"), ElementsAre(ElementsAre("-a", "Visual Studio Code", "./-n")));

  program_at(sandbox().system_root() / "usr/local/bin/code", "echo \"$1\" >opened");
  EXPECT_EQ(open_in_vscode("/srv", {}, Platform::linux), R"({"success": true})"_j);
  EXPECT_TRUE(test::eventually([] { return files::try_read_text("opened") == "/srv\n"; }));
}

}  // namespace
}  // namespace quorvin::runtime

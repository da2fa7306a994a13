#include "runtime/system/openers.h"

#include "base/text.h"
#include "core/locations.h"
#include "os/launch.h"
#include "runtime/system/reply.h"
#include "runtime/toolchain/toolbox.h"

namespace quorvin::runtime {
namespace {

constexpr Duration OPEN_APPLICATION_TIMEOUT = 5s;
constexpr const char* DEFAULT_BASE_URL = "http://127.0.0.1:38000";

std::vector<Path> usual_editor_places(os::Platform platform) {
  if (platform == os::Platform::macos) {
    const Path in_bundle = "Visual Studio Code.app/Contents/Resources/app/bin/code";
    return {core::system_folder("/usr/local/bin") / "code", core::system_folder("/Applications") / in_bundle,
            os::home_dir() / "Applications" / in_bundle};
  }
  if (platform == os::Platform::windows) {
    const Path for_user = folder_from_env("LOCALAPPDATA") / "Programs" / "Microsoft VS Code";
    const Path for_all = program_files() / "Microsoft VS Code";
    return {for_user / "bin" / "code.cmd", for_user / "Code.exe", for_all / "bin" / "code.cmd", for_all / "Code.exe"};
  }
  return {core::system_folder("/usr/bin") / "code", core::system_folder("/usr/local/bin") / "code",
          core::system_folder("/snap/bin") / "code", os::home_dir() / ".local/bin/code"};
}

std::optional<Path> find_editor(os::Platform platform) {
  if (auto editor = os::find_program("code")) return editor;
  for (const Path& place : usual_editor_places(platform)) {
    if (place.is_absolute() && os::is_executable_file(place)) return place;
  }
  return std::nullopt;
}

bool open_editor_by_name(const std::string& path, const std::stop_token& stop) {
  try {
    const os::Command open{.args = {"open", "-a", "Visual Studio Code", path}};
    return os::run(open, {.timeout = OPEN_APPLICATION_TIMEOUT, .stop = stop}).ok();
  } catch (const std::system_error&) {
    return false;
  }
}

std::string desktop_base_url() {
  return text::trim_end(os::get_env("DELVARE_DESKTOP_BASE_URL").value_or(DEFAULT_BASE_URL), "/");
}

Path resolve(std::string_view path) {
  const bool is_in_home =
      path == "~" || path.starts_with("~/") || (os::PLATFORM == os::Platform::windows && path.starts_with("~\\"));
  if (is_in_home) return fs::weakly_canonical(os::home_dir().concat(to_path(path.substr(1)).native()));
  return fs::weakly_canonical(fs::current_path() / to_path(path));
}

}  // namespace

Json open_in_vscode(const std::string& path, const std::stop_token& stop, os::Platform platform) {
  const std::string operand = path.starts_with('-') ? "./" + path : path;  // Or it would be taken for an option.
  const auto editor = find_editor(platform);
  if (!editor) {
    if (platform == os::Platform::macos && open_editor_by_name(operand, stop)) return {{"success", true}};
    return {
        {"success", false}, {"not_installed", true}, {"error", "未检测到 VS Code，请先安装并确保 `code` 命令可用。"}};
  }
  try {
    os::launch_detached({.args = {to_utf8(*editor), operand}});
    return {{"success", true}};
  } catch (const std::system_error& error) {
    return logged_failure("启动 VS Code 失败", error.what());
  }
}

Json open_external(std::string_view target) {
  std::string address = text::trim(target);
  if (address.empty()) return unsuccessful("目标地址为空");
  if (address.starts_with('-')) return logged_failure("打开失败", address);  // An option, and no address.
  if (address.starts_with('/')) address.insert(0, desktop_base_url());
  try {
    os::open_with_default_handler(address);
    return {{"success", true}, {"target", address}};
  } catch (const std::system_error& error) {
    return logged_failure("打开失败", error.what());
  }
}

Json open_path(std::string_view path) {
  try {
    const Path resolved = resolve(path);
    if (!files::exists(resolved)) return unsuccessful(fmt::format("路径不存在: {}", resolved));
    os::open_with_default_handler(to_utf8(files::is_folder(resolved) ? resolved : resolved.parent_path()));
    return {{"success", true}, {"path", resolved}};
  } catch (const std::system_error& error) {
    return logged_failure("打开路径失败", error.what());
  }
}

}  // namespace quorvin::runtime

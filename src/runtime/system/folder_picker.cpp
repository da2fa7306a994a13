#include "runtime/system/folder_picker.h"

#include "base/text.h"
#include "os/process.h"
#include "runtime/system/reply.h"

namespace quorvin::runtime {
namespace {

using Dialog = std::vector<std::string>;

constexpr const char* APPLE_SCRIPT = R"(tell application "System Events"
  activate
  return POSIX path of (choose folder with prompt "选择文件夹")
end tell)";

constexpr const char* POWERSHELL_SCRIPT =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$dialog.Description = '选择文件夹'; "
    "$dialog.ShowNewFolderButton = $true; "
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { Write-Output $dialog.SelectedPath }";

/// None on a Linux that has no tool for it.
std::optional<Dialog> folder_dialog(os::Platform platform) {
  if (platform == os::Platform::macos) return Dialog{"osascript", "-e", APPLE_SCRIPT};
  if (platform == os::Platform::windows) return Dialog{"powershell", "-NoProfile", "-Command", POWERSHELL_SCRIPT};
  for (const Dialog& dialog : {Dialog{"zenity", "--file-selection", "--directory", "--title=选择文件夹"},
                               Dialog{"kdialog", "--getexistingdirectory", ".", "选择文件夹"},
                               Dialog{"yad", "--file-selection", "--directory", "--title=选择文件夹"}}) {
    if (os::find_program(dialog.front())) return dialog;
  }
  return std::nullopt;
}

}  // namespace

Json select_folder(const std::stop_token& stop, os::Platform platform, Duration timeout) {
  const auto dialog = folder_dialog(platform);
  if (!dialog) return unsuccessful("未找到文件选择工具。请安装 zenity、kdialog 或 yad，或手动输入路径。");
  try {
    const auto result = os::run({.args = *dialog}, {.timeout = timeout, .stop = stop});
    if (result.timed_out()) return unsuccessful("选择超时");
    std::string path = text::trim(text::repair_utf8(result.output));
    if (!result.ok() || path.empty()) return unsuccessful("用户取消选择");
    if (platform == os::Platform::macos && path != "/") path = text::trim_end(path, "/");
    return {{"success", true}, {"path", path}};
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) {
      return unsuccessful(fmt::format("缺少必要的系统工具: {}", error.what()));
    }
    system_logger.exception(error, "选择文件夹失败");
    return unsuccessful(error.what());
  }
}

}  // namespace quorvin::runtime

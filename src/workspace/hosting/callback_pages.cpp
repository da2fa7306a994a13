#include "workspace/hosting/callback_pages.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::workspace {
namespace {

constexpr std::string_view PAGE = R"(<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>{title}</title></head>
<body style="background:#111;color:#fff;font-family:sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:0">
<div style="text-align:center">
<h2 style="color:{colour}">{title}</h2>
<p>{message}</p>
<p style="color:#888">{advice}</p>
</div>
{script}</body>
</html>
)";

}  // namespace

using namespace fmt::literals;

std::string authorised_page(std::string_view platform, std::string_view username) {
  const std::string initial = text::first(platform, 1);
  const std::string message =
      fmt::format("已连接 {}{} 账号：{}", text::upper(initial), platform.substr(initial.size()), username);
  return fmt::format(PAGE, "title"_a = "授权成功", "colour"_a = "#4ade80", "message"_a = text::escape_html(message),
                     "advice"_a = "此窗口将自动关闭...",
                     "script"_a = "<script>setTimeout(() => window.close(), 1500);</script>\n");
}

std::string authorisation_failed_page(std::string_view error) {
  return fmt::format(PAGE, "title"_a = "授权失败", "colour"_a = "#f87171", "message"_a = text::escape_html(error),
                     "advice"_a = "请关闭此窗口后重试", "script"_a = "");
}

}  // namespace quorvin::workspace

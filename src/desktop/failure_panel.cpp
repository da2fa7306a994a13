#include "desktop/failure_panel.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::desktop {
namespace {

constexpr std::string_view SCRIPT =
    R"(document.body.innerHTML = ')"
    R"(<div style="display:flex;flex-direction:column;align-items:center;justify-content:center;width:100%;height:100vh;)"
    R"(background:#0a0a0a;color:#ededed;font-family:system-ui,sans-serif;padding:40px;text-align:center">)"
    R"(<h1 style="font-size:24px;margin-bottom:16px">启动失败 / Startup Failed</h1>)"
    R"(<p style="color:#a1a1a1;margin-bottom:24px;max-width:600px">{}</p>)"
    R"(<p style="color:#666;font-size:13px">日志路径 / Log path:<br><code style="color:#888">{}</code></p>)"
    R"(</div>';)";

/// For HTML inside a single-quoted script literal. Escaping the HTML has already done away with the quotes.
std::string escape(std::string_view raw) {
  std::string escaped = text::escape_html(raw);
  for (const auto& [from, to] : {std::pair{"\\", "\\\\"}, {"\n", "\\n"}, {"\r", "\\r"}}) {
    escaped = text::replace_all(escaped, from, to);
  }
  return escaped;
}

}  // namespace

std::string failure_panel_script(std::string_view message, std::string_view log_folder) {
  return fmt::format(SCRIPT, escape(message), escape(log_folder));
}

}  // namespace quorvin::desktop

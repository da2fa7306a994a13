// The real desktop program with its real web view, off screen. It uses the fixed port 38000.

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/text.h"
#include "support/checkout.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

class DesktopProgram {
 public:
  /// Installs the program in that folder and starts it.
  explicit DesktopProgram(const Path& folder) {
    fs::create_directories(folder);
    fs::copy_file(test::build_dir() / "dist/quorvin-desktop", folder / "quorvin-desktop");
    os::Environment environment = os::current_environment();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_QUICK_BACKEND"] = "software";
    environment["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu";
    environment["QTWEBENGINE_REMOTE_DEBUGGING"] = std::to_string(debugger_port_.number());
    if (geteuid() == 0) environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1";  // The web view won't run as root otherwise.
    process_.emplace(os::Command{.args = {folder / "quorvin-desktop"}, .env = environment});
  }

  /// The text that the window shows, once that holds `awaited`.
  std::string text_with(std::string_view awaited) {
    std::string shown;
    EXPECT_TRUE(test::eventually([&] { return text::contains(shown = visible_text(), awaited); }))
        << process_->error_output();
    return shown;
  }

  std::optional<int> quit() {
    process_->terminate();
    return process_->wait(test::PATIENCE);
  }

 private:
  /// Asks the web view's debugger; empty while that, or the page, is not there yet.
  std::string visible_text() const {
    try {
      const test::Client debugger(debugger_port_.number());
      const Json pages = debugger.get("/json/list").json();
      if (pages.empty()) return "";
      auto page = debugger.connect("/devtools/page/" + json::text(pages[0], "id"));
      page.send(R"({"id": 1, "method": "Runtime.evaluate", "params": {"expression": "document.body.innerText"}})"_j);
      return json::text(json::at(page.receive(), {"result", "result"}), "value");
    } catch (const std::runtime_error&) {
      return "";
    }
  }

  const test::ReservedPort debugger_port_;
  std::optional<os::Process> process_;
};

/// 38000 is among the ports that the system lends to outgoing connections, and one of those blocks it for a minute
/// after it has closed. This waits for the port, and keeps it for the server.
os::Descriptor reserve_server_port() {
  os::Descriptor holder(socket(AF_INET, SOCK_STREAM, 0));
  const int on = 1;
  setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(38000), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  const auto take = [&] {
    return bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (!test::eventually(take) && !test::eventually(take)) os::throw_last_error("port 38000");
  return holder;
}

Path log_folder() {
  return sandbox().home() / ".local/share/com.delvare.desktop/logs";
}

TEST(DesktopWindow, ShowsTheServersPageAndLeavesNoServerBehind) {
  ASSERT_THROW(test::TcpConnection(38000), std::system_error) << "another server has the port";
  const os::Descriptor port = reserve_server_port();
  const Path folder = sandbox().root() / "program";
  test::write_file(sandbox().installation() / "frontend/dist/index.html",
                   "<script>fetch('/api/config/deployment').then(reply => reply.json())"
                   ".then(deployment => document.body.innerText = 'mode ' + deployment.mode)</script><body>");
  fs::create_directories(folder);
  fs::rename(sandbox().installation(), folder / "backend-dist");

  DesktopProgram program(folder);
  EXPECT_EQ(program.text_with("mode"), "mode cloud");

  EXPECT_EQ(program.quit(), 0);
  EXPECT_THROW(test::TcpConnection(38000), std::system_error);
  EXPECT_THAT(os::read_file(log_folder() / "desktop-host.log"), HasSubstr("SIGTERM received"));
  EXPECT_TRUE(fs::exists(log_folder() / "app.log"));
}

TEST(DesktopWindow, ShowsAFailureFullOfMarkupAsPlainText) {
  const Path folder = sandbox().root() / "<b onclick=\"x\">&amp;');\\n";
  DesktopProgram program(folder);

  EXPECT_EQ(program.text_with("Startup Failed"),
            fmt::format("启动失败 / Startup Failed\n\npackaged backend not found: {}\n\n日志路径 / Log path:\n{}",
                        folder / "backend-dist/server", log_folder()));
  EXPECT_EQ(program.quit(), 0);
}

}  // namespace
}  // namespace quorvin

// The real desktop program with its real web view, off screen. It uses the fixed port 38000.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "base/text.h"
#include "support/checkout.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

using Display = os::Environment;
const Display OFF_SCREEN = {{"QT_QPA_PLATFORM", "offscreen"}};

class DesktopProgram {
 public:
  /// Installs the program in that folder, if it isn't there, and starts it on that display.
  explicit DesktopProgram(const Path& folder, const Display& display = OFF_SCREEN) {
    fs::create_directories(folder);
    fs::copy_file(test::build_dir() / "dist/quorvin-desktop", folder / "quorvin-desktop",
                  fs::copy_options::skip_existing);
    os::Environment environment = os::current_environment();
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.erase(variable);
    environment.insert(display.begin(), display.end());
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

  std::optional<int> quit() { return end_with(SIGTERM); }

  std::optional<int> end_with(int signal) {
    kill(process_->pid(), signal);
    return wait();
  }

  std::optional<int> wait() { return process_->wait(test::PATIENCE); }
  std::string error_output() const { return process_->error_output(); }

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

/// An X server of the test's own, on a display that no other one uses.
class VirtualDisplay {
 public:
  VirtualDisplay()
      : process_(os::Command{.args = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"}}),
        display_({{"DISPLAY", ":" + process_.read_line(test::PATIENCE).value_or("")}}) {}

  ~VirtualDisplay() { take_away(); }

  const Display& display() const { return display_; }

  /// Killed, it would leave its socket behind.
  void take_away() {
    process_.terminate();
    process_.wait();
  }

 private:
  os::Process process_;
  const Display display_;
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

bool server_port_is_free() {
  try {
    test::TcpConnection connection(38000);
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

TEST(DesktopWindow, ShowsTheServersPageAndLeavesNoServerBehindHoweverItEnds) {
  const Path folder = sandbox().root() / "program";
  test::write_file(sandbox().installation() / "frontend/dist/index.html",
                   "<script>fetch('/api/config/deployment').then(reply => reply.json())"
                   ".then(deployment => document.body.innerText = 'mode ' + deployment.mode)</script><body>");
  fs::create_directories(folder);
  fs::rename(sandbox().installation(), folder / "backend-dist");
  const Path log = log_folder() / "desktop-host.log";
  VirtualDisplay x_server;

  const struct {
    std::string_view ending;
    Display display;
    std::function<std::optional<int>(DesktopProgram&)> end;
    int exit_code;
  } endings[] = {
      {"terminated", OFF_SCREEN, &DesktopProgram::quit, 0},
      {"hung up on", OFF_SCREEN, [](DesktopProgram& program) { return program.end_with(SIGHUP); }, 0},
      {"killed", OFF_SCREEN, [](DesktopProgram& program) { return program.end_with(SIGKILL); }, -SIGKILL},
      // Qt ends the program itself, and so does nothing of ours.
      {"without its display", x_server.display(),
       [&](DesktopProgram& program) {
         x_server.take_away();
         return program.wait();
       },
       1},
  };
  for (const auto& [ending, display, end, exit_code] : endings) {
    SCOPED_TRACE(ending);
    ASSERT_TRUE(server_port_is_free()) << "another server has the port";
    const os::Descriptor port = reserve_server_port();
    const auto log_size = fs::exists(log) ? fs::file_size(log) : 0;

    DesktopProgram program(folder, display);
    EXPECT_EQ(program.text_with("mode"), "mode cloud");

    EXPECT_EQ(end(program), exit_code) << program.error_output();
    EXPECT_TRUE(test::eventually(server_port_is_free));
    std::string lines;
    EXPECT_TRUE(test::eventually(
        [&] { return text::contains(lines = os::read_file(log).substr(log_size), "SIGTERM received"); }));
    EXPECT_EQ(text::contains(lines, "application exiting, shutting down backend"), exit_code == 0);
  }
  EXPECT_TRUE(fs::exists(log_folder() / "app.log"));
}

TEST(DesktopWindow, SaysWhyThereIsNoWindowWithoutADisplay) {
  VirtualDisplay gone;
  gone.take_away();
  const struct {
    Display display;
    std::string cause;
  } cases[] = {
      {{}, "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {gone.display(), "could not connect to display " + gone.display().at("DISPLAY")},
  };
  for (const auto& [display, cause] : cases) {
    SCOPED_TRACE(cause);
    DesktopProgram program(sandbox().root() / "program", display);
    EXPECT_EQ(program.wait(), 1);
    const std::string message = "failed to build velum app: " + cause + "\n";
    EXPECT_THAT(program.error_output(), HasSubstr(message));
    EXPECT_THAT(os::read_file(log_folder() / "desktop-host.log"), HasSubstr("[ERROR] " + message));
  }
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

#include "desktop/host.h"

#include "base/regex.h"
#include "base/text.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin::desktop {
namespace {

using test::sandbox;

/// A shell without a screen, which notes what its one window is told.
class FakeShell final : public Shell, Window {
 public:
  void create_window(const WindowOptions&) override {}
  Window* find_window(const std::string& label) override { return label == "main" ? this : nullptr; }
  void run() override {}

  /// Waits for the start-up's last word.
  std::string outcome() {
    std::unique_lock lock(mutex_);
    WaitLimit(test::PATIENCE).wait(told_, lock, [&] { return orders_.size() > std::size("clear "); });
    return orders_;
  }

 private:
  void clear_browsing_data() override { note("clear "); }
  void navigate(const std::string& url) override { note("navigate " + url); }
  void evaluate(const std::string& script) override { note(script); }

  void note(const std::string& order) {
    const std::lock_guard lock(mutex_);
    orders_ += order;
    told_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any told_;
  std::string orders_;
};

class DesktopHost : public testing::Test {
 protected:
  DesktopHost() {
    fs::create_directories(server_.parent_path());
    fs::rename(sandbox().stand_in("server", "env; pwd; echo pid=$$ >&2; exec sleep 600"), server_);
  }

  /// Waits until the stand-in server has written all that it does to that log.
  static int server_pid_in(const Path& log) {
    std::optional<Regex::Match> match;
    EXPECT_TRUE(test::eventually(
        [&] { return (match = Regex(R"(pid=(\d+)\n)").search(files::try_read_text(log).value_or(""))).has_value(); }));
    return std::stoi(match.value()[1]);
  }

  std::string outcome(const AppFolders& folders, const std::string& url) {
    FakeShell shell;
    const Host host(shell, folders, {.url = url, .readiness_interval = 0ms});
    return shell.outcome();
  }

  const Path root_ = sandbox().root() / "program";
  const Path server_ = root_ / "backend-dist/server";
  const Path logs_ = sandbox().root() / "logs";
  const test::ReservedPort nobody_;
};

TEST_F(DesktopHost, StartsTheServerWaitsForItNavigatesAndEndsIt) {
  std::atomic<int> probes = 0;
  const test::ScriptedServer backend([&](http::RouteGroup router) {
    router.get("/healthz", [](const http::Request&) { return Json(); });
    router.get("/readyz", [&](const http::Request&) { return http::Response::text("", ++probes < 3 ? 202 : 200); });
  });
  FakeShell shell;
  std::optional<Host> host(std::in_place, shell, AppFolders{root_, logs_}, BackendOptions{backend.url(), 0ms});
  EXPECT_EQ(shell.outcome(), "clear navigate " + backend.url());
  const int pid = server_pid_in(logs_ / LOG_FILE_NAME);
  // The start-up thread logs the navigation after the shell has seen it.
  EXPECT_TRUE(
      test::eventually([&] { return text::contains(os::read_file(logs_ / LOG_FILE_NAME), "navigated to backend"); }));
  host.reset();

  EXPECT_FALSE(os::is_process_running(pid));
  const std::string log = os::read_file(logs_ / LOG_FILE_NAME);
  std::vector<std::string> messages;
  for (const auto& line : Regex(R"(\[[-\d]{10} [:\d]{8}\.\d{3}\] \[INFO\] (.*))").find_all(log)) {
    messages.push_back(line[1]);
  }
  EXPECT_THAT(messages, ElementsAre("setup started", "main window created with loading page",
                                    "waiting for backend readiness", "resolved backend path: " + server_.string(),
                                    "spawning backend: " + server_.string(), "backend ready after 3 probe(s)",
                                    "backend ready, navigating to app", "cleared webview browsing data",
                                    "navigated to backend", "application exiting, shutting down backend"));
  EXPECT_THAT(
      text::lines(log),
      testing::IsSupersetOf(std::vector<std::string>{
          "DELVARE_VELUM=1", "DELVARE_DESKTOP_BASE_URL=http://127.0.0.1:38000", "DEPLOYMENT_MODE=cloud",
          "DELVARE_ROOT=" + root_.string(), "DELVARE_RESOURCES_PATH=" + root_.string(),
          "DELVARE_DESKTOP_LOG_DIR=" + logs_.string(), "HOME=" + sandbox().home().string(), server_.parent_path()}));
}

TEST_F(DesktopHost, ClosingWhileWaitingEndsTheServerAndLogsFallBackToTheTempFolder) {
  FakeShell shell;
  std::optional<Host> host(std::in_place, shell, AppFolders{root_}, BackendOptions{nobody_.url(), 1h});
  const Path servers_log = os::temp_dir() / "Quorvin" / LOG_FILE_NAME;
  const int pid = server_pid_in(servers_log);
  host.reset();

  EXPECT_FALSE(os::is_process_running(pid));
  EXPECT_THAT(os::read_file(servers_log), Not(HasSubstr("DELVARE_DESKTOP_LOG_DIR")));
  EXPECT_THAT(os::read_file(os::temp_dir() / LOG_FILE_NAME), Not(HasSubstr("ERROR")));
}

TEST_F(DesktopHost, ShowsWhyTheStartFailed) {
  EXPECT_THAT(outcome({.resources = root_, .app_data = sandbox().root()}, nobody_.url()),
              testing::ContainsRegex(">backend readiness probe timed out after 30 seconds<.*>unknown<"));
  EXPECT_THAT(os::read_file(logs_ / LOG_FILE_NAME), HasSubstr("[ERROR] startup failed: backend readiness probe"));

  EXPECT_THAT(outcome({root_, logs_}, "ftp://x"), HasSubstr(">backend probe failed for ftp://x/healthz: "));
  EXPECT_THAT(outcome({root_, "/dev/null/logs"}, ""),
              HasSubstr(">failed to create desktop log dir /dev/null/logs: Not a directory<"));

  fs::permissions(server_, fs::perms::owner_read);
  EXPECT_THAT(outcome({root_, logs_}, ""),
              HasSubstr(fmt::format(">failed to start backend at {}: Permission", server_)));

  test::write_file(root_ / "_up_", "");
  EXPECT_THAT(outcome({root_, logs_}, ""),
              HasSubstr(fmt::format(">packaged backend not found: {}/_up_/backend-dist/server<", root_)));
}

}  // namespace
}  // namespace quorvin::desktop

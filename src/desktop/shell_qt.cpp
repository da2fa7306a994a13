#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/app_folders.h"
#include "desktop/shell.h"
#include "os/signals.h"
#include "os/wait.h"

namespace quorvin::desktop {
namespace {

constexpr Duration SIGNAL_POLL_INTERVAL = 200ms;

class QtWindow final : public Window {
 public:
  explicit QtWindow(const WindowOptions& options) {
    QObject::connect(&profile_, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->accept(); });
    QObject::connect(&page_, &QWebEnginePage::loadFinished, &view_, [this] { on_loaded(); });
    view_.setPage(&page_);
    view_.setWindowTitle(QString::fromStdString(options.title));
    view_.setMinimumSize(options.minimum_size.width, options.minimum_size.height);
    view_.resize(options.size.width, options.size.height);
    view_.load(QUrl("qrc:/frontend-loading/" + QString::fromStdString(options.asset)));
    view_.show();
  }

  void clear_browsing_data() override {
    when_loaded([this] {
      profile_.clearAllVisitedLinks();
      profile_.cookieStore()->deleteAllCookies();
    });
  }

  void navigate(const std::string& url) override {
    when_loaded([this, target = QUrl(QString::fromStdString(url))] { view_.load(target); });
  }

  void evaluate(const std::string& script) override {
    when_loaded([this, source = QString::fromStdString(script)] { page_.runJavaScript(source); });
  }

 private:
  /// Carries a step to the UI thread. A script that came before the first page would be lost with the blank one.
  void when_loaded(std::function<void()> step) {
    QMetaObject::invokeMethod(
        &view_, [this, step = std::move(step)] { loaded_ ? step() : waiting_.push_back(step); }, Qt::QueuedConnection);
  }

  void on_loaded() {
    loaded_ = true;
    for (const auto& step : std::exchange(waiting_, {})) step();
  }

  QWebEngineProfile profile_;  // Off the record: no cache or storage of an earlier run exists.
  QWebEnginePage page_{&profile_};
  QWebEngineView view_;
  bool loaded_ = false;
  std::vector<std::function<void()>> waiting_;
};

class QtShell final : public Shell {
 public:
  QtShell(int& argc, char** argv) : application_(argc, argv) {
    QApplication::setApplicationName("Quorvin");
    QApplication::setApplicationVersion("0.1.0");
    QApplication::setDesktopFileName(BUNDLE_IDENTIFIER);
    QApplication::setWindowIcon(QIcon(":/icons/128x128@2x.png"));
    // The server is in a session of its own, so a Ctrl-C that simply killed us would leave it behind.
    os::catch_termination_signals();
  }

  void create_window(const WindowOptions& options) override {
    auto window = std::make_unique<QtWindow>(options);
    const std::lock_guard lock(mutex_);
    windows_.emplace(options.label, std::move(window));
  }

  Window* find_window(const std::string& label) override {
    const std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  void run() override {
    QTimer signal_poll;
    signal_poll.callOnTimeout([] {
      if (os::has_termination_signal_arrived()) QApplication::quit();
    });
    signal_poll.start(SIGNAL_POLL_INTERVAL);
    QApplication::exec();
  }

 private:
  QApplication application_;

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<QtWindow>> windows_;
};

}  // namespace

std::unique_ptr<Shell> make_qt_shell(int& argc, char** argv) {
  return std::make_unique<QtShell>(argc, argv);
}

}  // namespace quorvin::desktop

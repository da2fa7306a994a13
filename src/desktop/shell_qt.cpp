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
#include "os/environment.h"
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

/// While it lives, a fatal message of Qt's goes to the report instead of aborting the program. The cause given is the
/// first thing that the platform plugins said, such as which display could not be reached.
class FatalMessages {
 public:
  explicit FatalMessages(FatalReport report) {
    report_ = std::move(report);
    cause_.clear();
    previous_ = qInstallMessageHandler(note);
  }
  FatalMessages(const FatalMessages&) = delete;
  ~FatalMessages() { qInstallMessageHandler(previous_); }

 private:
  static void note(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = message.section('\n', 0, 0).toStdString();
    if (cause_.empty() && std::string_view(context.category ? context.category : "").starts_with("qt.qpa")) {
      cause_ = text;
    }
    if (type != QtFatalMsg) {
      previous_(type, context, message);
    } else {
      report_(cause_.empty() ? text : cause_);
    }
  }

  static inline FatalReport report_;
  static inline std::string cause_;
  static inline QtMessageHandler previous_ = nullptr;
};

/// Whether Qt has any chance of a display, as far as can be told before it tries.
bool may_have_display(int argc, char** argv) {
  if (os::PLATFORM != os::Platform::linux) return true;
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!os::get_env(variable).value_or("").empty()) return true;
  }
  return std::find(argv, argv + argc, std::string_view("-platform")) != argv + argc;
}

class QtShell final : public Shell {
 public:
  QtShell(int& argc, char** argv, FatalReport on_fatal)
      : fatal_messages_(std::make_unique<FatalMessages>(std::move(on_fatal))), application_(argc, argv) {
    fatal_messages_.reset();
    QApplication::setApplicationName("Quorvin");
    QApplication::setApplicationVersion("0.1.0");
    QApplication::setDesktopFileName(BUNDLE_IDENTIFIER);
    QApplication::setWindowIcon(QIcon(":/icons/128x128@2x.png"));
    // The server is in a session of its own, so a signal that simply killed us would leave it to end by itself.
    os::catch_termination_signals(true);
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
  std::unique_ptr<FatalMessages> fatal_messages_;  // For the application's start.
  QApplication application_;

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<QtWindow>> windows_;
};

}  // namespace

std::unique_ptr<Shell> make_qt_shell(int& argc, char** argv, FatalReport on_fatal) {
  if (!may_have_display(argc, argv)) {
    throw std::runtime_error("no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return std::make_unique<QtShell>(argc, argv, std::move(on_fatal));
}

}  // namespace quorvin::desktop

#pragma once

#include <functional>
#include <memory>
#include <string>

// All that the host needs of a window toolkit.
namespace quorvin::desktop {

/// A window that is one web view. Any thread may call these; they take effect in order, once the page has loaded.
/// Each throws when the web view refuses.
class Window {
 public:
  virtual ~Window() = default;

  virtual void clear_browsing_data() = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void evaluate(const std::string& script) = 0;
};

struct WindowOptions {
  /// In logical pixels.
  struct Size {
    int width;
    int height;
  };

  std::string label;
  std::string asset;  ///< The embedded page to show first.
  std::string title;
  Size size;
  Size minimum_size;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void create_window(const WindowOptions& options) = 0;
  /// Null when there is none. From any thread.
  virtual Window* find_window(const std::string& label) = 0;

  /// Runs the event loop until the last window has closed or the program is asked to end.
  virtual void run() = 0;
};

/// Gets why no window can be had, where the toolkit would abort the program; it must end the program itself.
using FatalReport = std::function<void(const std::string& cause)>;

/// The shell on Qt WebEngine. The arguments must outlive it. Throws when there is plainly no display to show a window
/// on; when Qt finds out later that there is none, `on_fatal` gets what it said.
std::unique_ptr<Shell> make_qt_shell(int& argc, char** argv, FatalReport on_fatal);

}  // namespace quorvin::desktop

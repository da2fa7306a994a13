#pragma once

#include <string_view>

#include "os/path.h"

namespace quorvin::desktop {

/// Appends lines to desktop-host.log, from any thread. The file is opened for each line, because the server empties and
/// rotates it while the host runs. A line that can't be written is lost in silence.
class HostLogger {
 public:
  /// Creates the file's folder, if it can.
  explicit HostLogger(Path file);

  void info(std::string_view message) const { log("INFO", message); }
  void error(std::string_view message) const { log("ERROR", message); }

 private:
  void log(std::string_view level, std::string_view message) const;

  const Path file_;
};

}  // namespace quorvin::desktop

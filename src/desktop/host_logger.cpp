#include "desktop/host_logger.h"

#include <fmt/format.h>

#include "base/time.h"
#include "os/file.h"
#include "os/wait.h"

namespace quorvin::desktop {

HostLogger::HostLogger(Path file) : file_(std::move(file)) {
  std::error_code ignored;
  fs::create_directories(file_.parent_path(), ignored);
}

void HostLogger::log(std::string_view level, std::string_view message) const {
  const TimePoint now = time::now();
  const std::string line = fmt::format("[{}.{:03}] [{}] {}\n", time::local("%Y-%m-%d %H:%M:%S", now),
                                       now.time_since_epoch() / 1ms % 1000, level, message);
  try {
    os::File(file_, os::File::Mode::append).write(line);
  } catch (const std::system_error&) {
    // There is nowhere to report it.
  }
}

}  // namespace quorvin::desktop

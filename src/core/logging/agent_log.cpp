#include "core/logging/agent_log.h"

#include "base/store.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.agent_log_writer");

void keep_whole_lines_from(const Path& log_file, std::uint64_t offset) {
  try {
    const std::string tail = os::File(log_file, os::File::Mode::read).read(offset);
    os::replace_file(log_file, std::string_view(tail).substr(tail.find('\n') + 1));
  } catch (const std::system_error& error) {
    logger.debug("Failed to trim agent log {}: {}", log_file, error.what());
  }
}

/// Appends the line, and returns the file's size after it, or none when that can't be had. The file is closed again,
/// since Windows can't replace a file that is open.
std::optional<std::uint64_t> append_line(const Path& log_file, std::string_view line) {
  os::File journal = os::open_to_append(log_file);
  journal.write(line);
  try {
    return journal.size();
  } catch (const std::system_error& error) {
    logger.debug("Failed to check agent log size for trimming: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace

Path agent_log_path(const Path& project_dir) {
  return hidden_dir(project_dir) / "agent.log";
}

void write_agent_log(const Path& log_file, const Json& entry, std::uint64_t max_bytes) {
  const std::string line = json::spaced(entry) + "\n";
  const auto lock = lock_file(log_file);
  const auto size = append_line(log_file, line);
  if (size && *size > max_bytes) keep_whole_lines_from(log_file, *size - max_bytes / 2);
}

}  // namespace quorvin::core

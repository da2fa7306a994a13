#pragma once

#include "base/json.h"

namespace quorvin::core {

inline constexpr std::uint64_t MAX_AGENT_LOG_BYTES = 100 << 20;

/// A project's journal of pipeline events and agent messages, in JSON lines.
Path agent_log_path(const Path& project_dir);

/// Appends one entry, or throws std::system_error. A file that has grown past `max_bytes` is cut to the whole lines
/// within its last `max_bytes` / 2.
void write_agent_log(const Path& log_file, const Json& entry, std::uint64_t max_bytes = MAX_AGENT_LOG_BYTES);

}  // namespace quorvin::core

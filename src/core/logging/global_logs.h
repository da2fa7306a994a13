#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

// The logs that belong to no project: the server's, the desktop host's and the traces.
namespace quorvin::core {

/// {log_dir, traces, files}, with the last `lines` lines of each file.
Json get_global_logs(std::int64_t lines);

/// Empties what `target` stands for: "backend", "host" or "all". Gives {ok, cleared, errors, log_dir}, or for any other
/// target {ok, error}.
Json clear_global_logs(std::string_view target);

}  // namespace quorvin::core

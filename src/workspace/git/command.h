#pragma once

#include "os/process.h"

namespace quorvin::workspace {

/// Runs the `git` command in a folder, with `variables` on top of our environment. It speaks English, never asks at a
/// terminal, and its output comes as valid UTF-8. Throws std::system_error when it can't be started.
os::RunResult run_git(const Path& folder, std::vector<std::string> args, const os::RunOptions& options,
                      const os::Environment& variables = {});

}  // namespace quorvin::workspace

#pragma once

#include "base/text.h"
#include "core/logging/logger.h"
#include "os/process.h"
#include "pipeline/verification/stage_gate.h"

namespace quorvin::pipeline {

inline constexpr core::Logger gate_logger("backend.verification.stage_gate");

inline constexpr const char* INTERRUPTED = "验证已中止";

/// One check while it runs: what it may look at, and what it has found.
struct Check {
  template <class... Args>
  void fail(fmt::format_string<Args...> issue, Args&&... args) {
    result.issues.push_back(text::repair_utf8(fmt::format(issue, std::forward<Args>(args)...)));
  }

  /// A check that has nothing to look at passes.
  void skip(std::string_view reason) { result.details["skipped"] = reason; }
  /// Returns whether it did skip.
  bool skip_without(const Path& file);

  /// Throws when the command can't be started, and at a stop request. At the limit its processes are killed.
  os::RunResult run(os::Command command, Duration limit) const;

  Path compose_file() const;
  /// The project's allocation; an empty one when it has none. Throws for a damaged file.
  Json allocated_ports() const;

  Path project_dir;
  std::string docker;
  GateTiming timing;
  std::stop_token stop;
  Json subject;  ///< The feature or the milestone that the gate is about.
  CheckResult result;
};

/// "执行超时（超过 300 秒）"
std::string timed_out_after(Duration limit);

}  // namespace quorvin::pipeline

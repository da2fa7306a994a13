#pragma once

#include "os/wait.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/verification/gate_result.h"

namespace quorvin::pipeline {

/// The check of verify_before_milestone that has one issue for each smoke test that didn't pass.
inline constexpr std::string_view SMOKE_TESTS_CHECK = "Smoke tests";

struct GateTiming {
  Duration first_build_limit = 120s;
  Duration command_limit = 300s;  ///< Of a build, lint or test command, and of an end-to-end test file.
  Duration docker_limit = 120s;
  Duration retry_delay = 5s;
};

/// Checks a project's files, commands and running services between the stages of its development, without a model.
/// It keeps no state, so any thread may use it.
///
/// No gate throws: what goes wrong is an issue of its check. A stop request ends a gate at once with a failure that
/// says nothing about the project, so look at the token before you act on a result.
class StageGate {
 public:
  explicit StageGate(GateTiming timing = {});

  GateResult verify_after_initializer(const Path& project_dir, const std::stop_token& stop = {}) const;
  GateResult verify_after_coder(const Path& project_dir, const Feature& feature,
                                const std::stop_token& stop = {}) const;
  /// `milestone` is an entry of the project description's "milestones". Its tests are recorded as test runs.
  GateResult verify_before_milestone(const Path& project_dir, const Json& milestone,
                                     const std::stop_token& stop = {}) const;
  /// For containers that have just been started. Writes .delvare/accessible-urls.json.
  GateResult verify_after_runtime(const Path& project_dir, const std::stop_token& stop = {}) const;

  /// Whether one of the project's containers runs, or its frontend or backend port accepts a connection.
  bool is_service_ready(const Path& project_dir, const std::stop_token& stop = {}) const;

 private:
  const GateTiming timing_;
  const std::string docker_;
};

}  // namespace quorvin::pipeline

#pragma once

#include "pipeline/orchestration/checks/initialization.h"
#include "pipeline/orchestration/loops/session_loop.h"

namespace quorvin::pipeline {

/// One agent on the feature list, milestone by milestone.
class SerialLoop : public SessionLoop {
 protected:
  using SessionLoop::SessionLoop;

  bool prepare() override;

 private:
  CoderResult code() override;
};

/// Begins with the initializer where there is no feature list, and has each completed feature checked.
class StartLoop final : public SerialLoop {
 public:
  StartLoop(const Run& run, const ProjectBrief& brief)
      : SerialLoop(run, {.announces_interruption = true}), brief_(brief) {}

 private:
  bool prepare() override;
  void check(const CoderResult& result) override;
  void review(const CoderResult& result) override;
  bool is_last(const CoderResult& result) const override;
  void on_cancelled() override;

  const ProjectBrief& brief_;
};

/// Goes on from the current progress, for as long as there is something to do.
class ResumeLoop final : public SerialLoop {
 public:
  explicit ResumeLoop(const Run& run) : SerialLoop(run, {}) {}

 private:
  /// Fails a project that has no feature list yet: there would be nothing to go on with. Checks one that an
  /// initializer was cut short in writing.
  bool prepare() override;
  void review(const CoderResult& result) override;
};

}  // namespace quorvin::pipeline

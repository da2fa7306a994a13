#pragma once

#include "pipeline/orchestration/loops/session_loop.h"

namespace quorvin::pipeline {

/// One agent on the bug-task list, until the task of the newest report that is "fixing" passes. The other unfinished
/// tasks are "blocked" for as long as this object lives.
class BugFixLoop final : public SessionLoop {
 public:
  explicit BugFixLoop(const Run& run) : SessionLoop(run, {}), tasks_(run.bug_tasks()) {}
  ~BugFixLoop() override { release_held_tasks(); }

 private:
  bool prepare() override;
  bool is_complete() const override;
  CoderResult code() override;
  void mark_reports_fixed(const std::vector<FeatureId>& completed) const override;
  Json describe(const CoderResult& result) const override;
  bool has_work_left() const override { return !is_complete(); }
  void on_cancelled() override;
  void on_failed() override;

  void hold_other_tasks();
  void release_held_tasks() const noexcept;

  const FeatureList tasks_;
  std::string bug_id_;
  FeatureIds held_;
};

}  // namespace quorvin::pipeline

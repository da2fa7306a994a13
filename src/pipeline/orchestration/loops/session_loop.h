#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// Drives the coder session by session, until all is done, a limit is reached, the user steps in or something fails.
/// This is all that the loops have in common; each of them overrides just the steps in which it differs.
class SessionLoop {
 public:
  SessionLoop(const SessionLoop&) = delete;
  virtual ~SessionLoop() = default;

  /// Runs to the end. How that came about is told by the status and the events.
  void execute();

 protected:
  struct Style {
    bool parallel = false;
    /// Whether a pause or a stop gets a "status" event of its own, ahead of the closing one.
    bool announces_interruption = false;
  };

  SessionLoop(const Run& run, Style style) : run_(run), style_(style) {}

  /// The status becomes "running", and what is left of the run before is cleared away.
  void begin_afresh() const;
  /// Throws json::ParseError for a damaged feature list, which must not pass for an empty one.
  Progress progress() const;
  /// Emits `retry_exhausted`, with `failure` and the message, and the status.
  void pause_for_retries(const Json& failure, const std::string& message) const;

  static bool was_idle(const CoderResult& result) {
    return result.tokens_used == 0 && result.features_completed.empty();
  }

  const Run& run_;
  std::int64_t session_ = 0;
  std::int64_t max_retries_ = 0;
  std::int64_t consecutive_no_progress_ = 0;

 private:
  // The steps, in the order in which they are taken.

  /// All that comes before the first session. False when the run has ended in it.
  virtual bool prepare() = 0;
  /// Whether there was work, and it is done.
  virtual bool is_complete() const;
  virtual CoderResult code() = 0;
  /// For a session that completed something, before that is announced.
  virtual void check(const CoderResult&) {}
  /// Marks the bug reports that these completed items stand for.
  virtual void mark_reports_fixed(const std::vector<FeatureId>& completed) const;
  /// For every session, before it is counted.
  virtual void review(const CoderResult&) {}
  /// The data of "session_end".
  virtual Json describe(const CoderResult& result) const;
  /// Whether there is no point in another session. Normally so when this one found nothing to do.
  virtual bool is_last(const CoderResult& result) const;
  /// Pauses the run and returns true when too many sessions in a row have failed, normally on one feature.
  virtual bool check_consecutive_failure(const CoderResult& result);
  /// Whether a run that ends by itself is "paused" rather than "completed".
  virtual bool has_work_left() const;

  virtual void on_cancelled() {}
  /// For any error but one of the model API.
  virtual void on_failed() {}

  void run_to_end();
  /// prepare(), leaving behind none of the labels that its runners put on the log lines.
  bool prepared();
  void read_limits();
  bool begin_session();
  /// False when the loop is to end.
  bool finish_session(const CoderResult& result);
  /// Takes a step of the session's end that a stop cuts short, unless the run is stopped already.
  void unless_stopped(const std::function<void()>& step) const;
  void pause_without_progress() const;
  /// Emits `features_completed`, and marks the reports that they fix.
  void announce_completed(const CoderResult& result) const;
  /// Says why the CLI ended before its work, where the user looks for why the run has paused.
  void record_cli_end(const CoderResult& result) const;
  /// The exit status and the last words of a CLI that ended before its work, as members of a pause reason's detail.
  static Json cli_end_of(const std::optional<agent::UnexpectedEnd>& end);
  /// Where the run speaks for the project.
  void record_pause_reason(const std::string& message, const Json& detail) const;
  void fail(const std::string& error);

  const Style style_;
  std::int64_t max_sessions_ = 0;
  std::int64_t consecutive_failures_ = 0;
  std::optional<FeatureId> last_failed_feature_id_;
  /// Of the session before, for a pause that it leads to.
  std::optional<agent::UnexpectedEnd> last_cli_end_;
};

}  // namespace quorvin::pipeline

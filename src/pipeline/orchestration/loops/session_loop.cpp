#include "pipeline/orchestration/loops/session_loop.h"

#include "base/json_merge.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/projects/project_config.h"
#include "pipeline/orchestration/loops/bug_tracking.h"
#include "pipeline/stores/dev_data.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

/// A CLI that doesn't even start is not worth as many tries as one that fails at its work.
constexpr std::int64_t MAX_RETRIES_WITHOUT_TOKENS = 3;

}  // namespace

void SessionLoop::execute() {
  try {
    run_to_end();
  } catch (const Cancelled&) {
    logger.debug("项目 {} 的任务已取消", run_.project_id());
    on_cancelled();
  } catch (const agent::CLIAPIError& error) {
    logger.error("项目 {} 因模型错误中止: {}", run_.project_id(), error.message);
    run_.set_status(RunStatus::failed);
    run_.report_api_error(error);
  } catch (const json::ParseError& error) {
    fail(fmt::format("JSON 格式错误: {}", error.what()));
  } catch (const std::exception& error) {
    fail(error.what());
  }
  run_.restore_completions();  // However it ended: a fix session, for one, may have written the list last.
}

void SessionLoop::run_to_end() {
  try {
    if (!prepared()) return;
    read_limits();
    while (begin_session()) {
      const core::ContextScope scope;  // The session's runners put their own labels on the log lines.
      if (!finish_session(code())) break;
    }
  } catch (const std::exception&) {
    run_.throw_if_cancelled();  // What fails for being cut short is no failure of the run.
    throw;
  }
  if (run_.lane().status() == RunStatus::running) {
    run_.lane().change_status({RunStatus::running}, has_work_left() ? RunStatus::paused : RunStatus::completed);
  }
  run_.announce_current_status();
}

bool SessionLoop::prepared() {
  const core::ContextScope scope;  // As in a session: the initializer's CLI is not the first session's.
  return prepare();
}

void SessionLoop::begin_afresh() const {
  run_.announce(RunStatus::running);
  if (!run_.speaks_for_project()) return;
  run_.services().bus.reset_replay_cache(run_.project_id());
  clear_pause_reason(run_.project_dir());
}

void SessionLoop::read_limits() {
  const core::Config& global = run_.services().config;
  const core::ProjectConfig project(run_.project_dir());
  max_sessions_ = project.get_effective_max_sessions(global.max_sessions());
  max_retries_ = project.get_effective_max_retries_per_feature(global.max_retries_per_feature());
}

bool SessionLoop::begin_session() {
  run_.throw_if_cancelled();
  run_.restore_completions();  // Before the list says whether, and on what, to work: a CLI may have undone one since.
  if (consecutive_no_progress_ >= max_sessions_) {
    pause_without_progress();
    return false;
  }
  if (run_.lane().should_stop()) {
    if (style_.announces_interruption) run_.announce_current_status();
    return false;
  }

  ++session_;
  if (run_.speaks_for_project()) run_.state().current_session = session_;
  Json start = {{"session", session_}};
  if (style_.parallel) start["parallel"] = true;
  run_.emit("session_start", std::move(start));

  if (!is_complete()) return true;
  run_.announce(RunStatus::completed);
  return false;
}

bool SessionLoop::finish_session(const CoderResult& result) {
  const bool progressed = !result.features_completed.empty();
  if (!progressed) run_.throw_if_cancelled();  // A session that a stop cut short counts only for what it completed.
  run_.state().total_tokens += result.tokens_used;
  if (result.cli_end) run_.note_error(result.cli_end->message());
  last_cli_end_ = result.cli_end;

  // The list shows the completion already: whatever stops the run from here on, it is told and the session counted. A
  // stop only cuts short, or keeps from beginning, the check and the acceptance.
  unless_stopped([&] {
    if (progressed && !run_.lane().should_stop()) check(result);  // No fix session is to run while the run is held.
  });
  announce_completed(result);
  unless_stopped([&] { review(result); });
  run_.state().total_sessions = increment_session(run_.project_dir(), result.tokens_used).total_sessions;
  run_.emit("session_end", describe(result));
  run_.throw_if_cancelled();

  if (is_last(result)) {
    if (result.cli_end && has_work_left()) record_cli_end(result);  // The run pauses on it.
    return false;
  }
  consecutive_no_progress_ = progressed ? 0 : consecutive_no_progress_ + 1;
  return !check_consecutive_failure(result);
}

void SessionLoop::unless_stopped(const std::function<void()>& step) const {
  try {
    run_.throw_if_cancelled();
    step();
  } catch (const Cancelled&) {
  } catch (const std::exception&) {
    if (!run_.stop().stop_requested()) throw;  // What fails for being cut short is no failure of the run.
  }
}

void SessionLoop::announce_completed(const CoderResult& result) const {
  if (result.features_completed.empty()) return;
  run_.emit("features_completed", {{"features", result.features_completed}, {"progress", progress()}});
  mark_reports_fixed(result.features_completed);
}

Progress SessionLoop::progress() const {
  run_.feature_list().tally_strictly();  // A damaged list ends the run.
  return run_.state().get_progress();
}

bool SessionLoop::is_complete() const {
  const Progress now = progress();
  return now.total() > 0 && now.done() >= now.total();
}

bool SessionLoop::has_work_left() const {
  const Progress now = progress();
  return now.done() < now.total();
}

void SessionLoop::mark_reports_fixed(const std::vector<FeatureId>& completed) const {
  fix_reports_of_features(run_, completed);
}

Json SessionLoop::describe(const CoderResult& result) const {
  Json end = {{"session", session_},
              {"tokens_used", result.tokens_used},
              {"cost_usd", result.cost_usd},
              {"total_tokens", run_.state().total_tokens.load()},
              {"total_sessions", run_.state().total_sessions.load()},
              {"features_completed", result.features_completed}};
  if (style_.parallel) end["parallel"] = true;
  return end;
}

bool SessionLoop::is_last(const CoderResult& result) const {
  if (!was_idle(result)) return false;
  logger.debug("项目 {} 没有可执行的任务，结束循环", run_.project_id());
  return true;
}

void SessionLoop::pause_without_progress() const {
  const std::string message = fmt::format("{}连续 {} 轮无任务完成，项目已暂停（安全上限 {}）",
                                          style_.parallel ? "并行模式" : "", consecutive_no_progress_, max_sessions_);
  logger.warning("{}", message);
  run_.set_status(RunStatus::paused);
  const Json detail = {
      {"type", "no_progress_limit"}, {"consecutive_no_progress", consecutive_no_progress_}, {"limit", max_sessions_}};
  record_pause_reason(message, json::merged(detail, cli_end_of(last_cli_end_)));
  run_.emit("retry_exhausted", {{"message", message}, {"retries", consecutive_no_progress_}});
}

Json SessionLoop::cli_end_of(const std::optional<agent::UnexpectedEnd>& end) {
  if (!end) return Json::object();
  return {{"exit_code", end->exit_code}, {"stderr", end->last_words}};
}

void SessionLoop::record_cli_end(const CoderResult& result) const {
  const Json end = {{"type", "cli_exited"}, {"feature_id", result.attempted_feature_id}};
  record_pause_reason(result.cli_end->message(), json::merged(end, cli_end_of(result.cli_end)));
}

bool SessionLoop::check_consecutive_failure(const CoderResult& result) {
  if (!result.features_completed.empty()) {
    last_failed_feature_id_.reset();
    return false;
  }
  if (!result.attempted_feature_id) return false;
  consecutive_failures_ = result.attempted_feature_id == last_failed_feature_id_ ? consecutive_failures_ + 1 : 1;
  last_failed_feature_id_ = result.attempted_feature_id;

  const bool started = result.tokens_used > 0;
  const std::int64_t limit = started ? max_retries_ : std::min(MAX_RETRIES_WITHOUT_TOKENS, max_retries_);
  if (consecutive_failures_ < limit) return false;

  const std::string message = fmt::format("Feature #{} 连续 {} 次执行{}，项目已暂停", *last_failed_feature_id_,
                                          consecutive_failures_, started ? "未通过" : "异常（CLI 未能启动，tokens=0）");
  const Json failure = {{"feature_id", last_failed_feature_id_},
                        {"retries", consecutive_failures_},
                        {"max_retries", limit},
                        {"summary", result.summary}};
  const Json detail = json::merged({{"type", "retry_exhausted"}}, failure);
  record_pause_reason(message, json::merged(detail, cli_end_of(result.cli_end)));  // With the crash behind it, if any.
  pause_for_retries(failure, message);
  return true;
}

void SessionLoop::record_pause_reason(const std::string& message, const Json& detail) const {
  if (run_.speaks_for_project()) save_pause_reason(run_.project_dir(), message, detail);
}

void SessionLoop::pause_for_retries(const Json& failure, const std::string& message) const {
  run_.set_status(RunStatus::paused);
  run_.emit("retry_exhausted", json::merged(failure, {{"message", message}}));
  run_.announce_current_status();
  logger.warning("{}", message);
}

void SessionLoop::fail(const std::string& error) {
  logger.error("项目 {} 执行失败: {}", run_.project_id(), error);
  run_.set_status(RunStatus::failed);
  run_.emit("error", error);
  on_failed();
}

}  // namespace quorvin::pipeline

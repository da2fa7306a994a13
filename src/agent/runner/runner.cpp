#include "agent/runner/runner.h"

#include <utility>

#include "agent/runner/cli_child.h"
#include "agent/runner/stream_parser.h"
#include "base/either_stop.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

/// How often a RunControl is asked while nothing else happens.
constexpr Duration CONTROL_PERIOD = 100ms;
/// How long a silent child may outlast the order to stop.
constexpr Duration WATCHDOG_PERIOD = 500ms;
constexpr Duration EXIT_WAIT = 30s;
/// How long a two-way child that has done its work may take to end once its input has closed.
constexpr Duration QUIT_WAIT = 2s;
constexpr int KILLED = -9;
/// How much of what a CLI said last is told when it ends unexpectedly.
constexpr std::size_t LAST_WORDS = 500;

}  // namespace

std::string UnexpectedEnd::message() const {
  std::string message = fmt::format("CLI 进程意外退出（退出状态 {}）", exit_code);
  if (!last_words.empty()) message += "：" + last_words;
  return message;
}

/// One child, from its start to its release.
class CLIAgentRunner::Attempt final : StreamParser {
 public:
  Attempt(CLIAgentRunner& runner, CliMode mode, const Prompt& prompt, const std::stop_token& stop)
      : StreamParser(runner, mode, prompt.max_turns, stop), runner_(runner), prompt_(prompt) {}

  void run();
  /// False when the run is stopped meanwhile.
  bool sleep(Duration duration);

  /// Also marks the run as stopped, which it then stays.
  bool must_stop();
  const std::string& text() const { return text_; }
  /// Whether the failure came of a session id that has now been dropped.
  bool lost_session() const { return lost_session_; }

 private:
  void on_text(const std::string& text) override { text_ += text; }

  void run_one_shot(const Path& cli);
  void run_persistent(const Path& cli);
  bool converse();
  bool hold_until_resumed();
  void let_it_end();

  std::optional<Json> next_message();
  std::optional<int> await_exit(Duration patience);
  std::optional<std::string> complaint(std::optional<int> status);
  void tell_unexpected_end(int status);
  void clean_up();
  void clean_up_after_failure();

  bool is_one_shot() const { return mode_ == CliMode::one_shot; }
  RunControl::Order order() const { return runner_.control_ ? runner_.control_->order() : RunControl::Order::proceed; }
  bool is_paused() const { return order() == RunControl::Order::pause; }

  CLIAgentRunner& runner_;
  const Prompt& prompt_;
  std::shared_ptr<CliChild> child_;
  std::string text_;
  bool cleaned_up_ = false;
  bool lost_session_ = false;
};

void CLIAgentRunner::Attempt::run() {
  const Path cli = find_cli(stop_);
  runner_.emit("agent_start", {{"system_prompt_preview", text::first(prompt_.system, 200)}});
  try {
    is_one_shot() ? run_one_shot(cli) : run_persistent(cli);
  } catch (...) {
    clean_up_after_failure();
    throw;
  }
  clean_up();
}

void CLIAgentRunner::Attempt::run_one_shot(const Path& cli) try {
  child_ = runner_.start_child(cli, mode_, prompt_, stop_);
  child_->process().write(prompt_.message);
  child_->process().close_input();
  runner_.announce(*child_);
  while (const auto message = next_message()) handle(*message);

  const int status = await_exit(EXIT_WAIT).value_or(-1);
  if (const auto errors = complaint(status)) {
    runner_.emit("stderr_summary", {{"stderr", text::first(*errors, 1000)}, {"return_code", status}});
    if (const auto refusal = refusal_in(*errors)) throw *refusal;
    throw error_from_stderr(*errors, fmt::format("exit code {}: {}", status, text::first(*errors, 500)));
  }
} catch (const CLIAPIError&) {
  throw;
} catch (const std::exception& error) {
  runner_.emit("error", {{"message", error.what()}});
  throw;
}

void CLIAgentRunner::Attempt::run_persistent(const Path& cli) {
  child_ = runner_.start_child(cli, mode_, prompt_, stop_);
  runner_.announce(*child_);
  runner_.send_control_request(*child_, "initialize");
  child_->send_user_message(prompt_.message);
  if (converse()) return let_it_end();

  const bool ended_by_itself = !must_stop() && !child_->was_killed();
  const auto status = await_exit(CliChild::KILL_WAIT);
  clean_up();
  if (const auto errors = complaint(status)) {
    const auto refusal = refusal_in(*errors);
    const CLIAPIError error = error_from_stderr(*errors, text::first(*errors, 500));
    runner_.emit("error", {{"message", refusal ? refusal->what() : error.message}});
    if (refusal) throw *refusal;
    throw error;
  }
  if (ended_by_itself && status && !must_stop()) tell_unexpected_end(*status);
}

/// True when the work has come to its result, rather than the child to its end.
bool CLIAgentRunner::Attempt::converse() {
  bool interrupted = false;
  while (const auto message = next_message()) {
    // The end of the model's stream comes just before the result: a pause then meets a turn that is done.
    if (!interrupted && is_paused() && !is_result(*message) && !is_stream_event(*message)) {
      logger.info("收到暂停请求，中断当前轮次");
      runner_.send_control_request(*child_, "interrupt");
      interrupted = true;
      withhold_answer();
    }
    handle(*message);
    if (!is_result(*message)) continue;
    if (!interrupted) return true;
    if (!hold_until_resumed()) break;
    child_->send_user_message("请继续之前被中断的工作");
    interrupted = false;
  }
  return false;
}

bool CLIAgentRunner::Attempt::hold_until_resumed() {
  while (is_paused() && child_->is_alive() && sleep_for(CONTROL_PERIOD, stop_)) {
  }
  return !must_stop() && child_->is_alive();
}

// Ended so, rather than killed, the child tells its own exit status.
void CLIAgentRunner::Attempt::let_it_end() {
  child_->process().close_input();
  child_->process().wait(WaitLimit(stop_, QUIT_WAIT));
}

/// None at the end of the output, and after a stop. Only a stop that cuts the output off is noted in it.
std::optional<Json> CLIAgentRunner::Attempt::next_message() {
  while (true) {
    const WaitLimit limit(stop_, WATCHDOG_PERIOD);
    const auto line = child_->process().read_line(limit);
    if (!line && !limit.expired()) return std::nullopt;
    if (must_stop()) {
      child_->kill_process_tree();
      if (line) runner_.emit("agent_text", {{"text", "\n\n[用户已停止执行]"}});
      return std::nullopt;
    }
    if (auto message = line ? parse(*line, *child_) : std::nullopt) return message;
  }
}

/// None for a child that had to be killed because it took longer.
std::optional<int> CLIAgentRunner::Attempt::await_exit(Duration patience) {
  for (const WaitLimit limit(patience); !limit.expired();) {
    if (must_stop()) child_->kill_process_tree();
    if (const auto status = child_->process().wait(CONTROL_PERIOD)) return status;
  }
  logger.warning("CLI 进程在输出结束后仍未退出，强制终止: pid={}", child_->pid());
  child_->kill_process_tree();
  return std::nullopt;
}

/// Standard error, when the child has failed and has said why.
std::optional<std::string> CLIAgentRunner::Attempt::complaint(std::optional<int> status) {
  if (must_stop() || !status || status == 0 || status == KILLED) return std::nullopt;
  std::string errors = child_->last_words();
  return text::is_blank(errors) ? std::nullopt : std::optional(std::move(errors));
}

// The work is left as it was, and whoever runs it decides what comes next: only the silence is mended here.
void CLIAgentRunner::Attempt::tell_unexpected_end(int status) {
  UnexpectedEnd end{.exit_code = status, .last_words = text::last(text::trim(child_->last_words()), LAST_WORDS)};
  logger.warning("{}: pid={}", end.message(), child_->pid());
  runner_.emit("error", {{"message", end.message()}, {"exit_code", status}, {"stderr", end.last_words}});
  runner_.unexpected_end_ = std::move(end);
}

void CLIAgentRunner::Attempt::clean_up() {
  if (!child_ || std::exchange(cleaned_up_, true)) return;
  settle_without_result();
  const auto status = child_->process().exit_code();
  if (status.value_or(0) != 0) child_->last_words();  // The release would cut them off.
  child_->release();
  runner_.emit("process_exited", {{"pid", child_->pid()}, {"return_code", status}});
}

void CLIAgentRunner::Attempt::clean_up_after_failure() {
  if (child_ && runner_.session_id())
    lost_session_ = runner_.forget_unknown_session(child_->last_words(CONTROL_PERIOD));
  clean_up();
}

bool CLIAgentRunner::Attempt::must_stop() {
  const RunControl::Order current = order();
  if (stop_.stop_requested() || current == RunControl::Order::stop ||
      (current == RunControl::Order::pause && is_one_shot())) {
    runner_.stopped_ = true;
  }
  return runner_.stopped_;
}

bool CLIAgentRunner::Attempt::sleep(Duration duration) {
  for (const WaitLimit limit(duration); !limit.expired() && !must_stop();) sleep_for(CONTROL_PERIOD, stop_);
  return !must_stop();
}

std::string CLIAgentRunner::run(const Prompt& prompt, const std::stop_token& stop) {
  return run_with_retries(CliMode::one_shot, prompt, stop);
}

std::string CLIAgentRunner::run_persistent(const Prompt& prompt, const std::stop_token& stop) {
  return run_with_retries(CliMode::persistent, prompt, stop);
}

std::string CLIAgentRunner::run_with_retries(CliMode mode, const Prompt& prompt, const std::stop_token& stop) {
  const EitherStop either(stop, runtime_.shutdown);
  const int max_retries = static_cast<int>(runtime_.retry_delays.size());
  stopped_ = false;
  unexpected_end_.reset();
  set_totals(0, 0);  // Each attempt adds its own.

  for (int retries = 0;; ++retries) {
    Attempt attempt(*this, mode, prompt, either.token());
    try {
      if (!attempt.must_stop()) attempt.run();
      return attempt.text();
    } catch (const CliNotFound&) {
      if (!attempt.must_stop()) throw;
      return "";  // The stop cut the search short.
    } catch (CLIAPIError& error) {
      error.retried = retries;
      if (retries == max_retries || !(error.is_retryable() || attempt.lost_session())) throw;
      if (attempt.must_stop()) return attempt.text();

      const std::chrono::seconds delay = runtime_.retry_delays[retries];
      logger.warning("CLI 调用失败 ({}): {}，{}s 后重试 ({}/{})", error.error_type, error.message, delay.count(),
                     retries + 1, max_retries);
      emit("api_retry", {{"error_type", error.error_type},
                         {"message", error.message},
                         {"attempt", retries + 1},
                         {"max_retries", max_retries},
                         {"retry_in", delay.count()}});
      if (!attempt.sleep(delay)) return attempt.text();
    }
  }
}

}  // namespace quorvin::agent

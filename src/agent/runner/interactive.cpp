#include "agent/runner/interactive.h"

#include <map>
#include <utility>

#include "agent/runner/cli_child.h"
#include "agent/runner/stream_parser.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

constexpr Duration INTERRUPT_WAIT = 10s;

std::string session_note(const std::optional<std::string>& session_id) {
  return session_id ? ", session=" + text::first(*session_id, 16) : "";
}

}  // namespace

/// Follows one child's output on the session's thread.
class InteractiveSession::Reader final : StreamParser {
 public:
  Reader(InteractiveSession& session, CliChild& child)
      : StreamParser(session, CliMode::interactive, 0, session.runtime_.shutdown), session_(session), child_(child) {}

  void read_to_end();

 private:
  using Clock = std::chrono::steady_clock;

  void on_text(const std::string& text) override;
  void on_tool_call(const std::string& id, const Json& call) override;
  void on_tool_result(const std::string& id, const Json& content) override;

  void note_refusal(std::string_view last_words);
  void take(const Json& message);
  void complete_turn();
  void report(SessionBreak cause);
  TurnProgress take_progress();
  std::uint64_t turns_begun() const;
  void end_turn(std::uint64_t turn, std::optional<CLIAPIError> error);

  InteractiveSession& session_;
  CliChild& child_;
  std::map<std::string, std::size_t> call_positions_;
  std::optional<Clock::time_point> first_reply_at_;
};

void InteractiveSession::Reader::read_to_end() {
  try {
    while (const auto line = child_.process().read_line()) {
      if (const auto message = parse(*line, child_)) take(*message);
    }
    const std::lock_guard lock(session_.event_mutex_);
    settle_without_result();
  } catch (const std::exception& error) {
    if (!session_.stopped_) logger.exception(error, "[interactive] stdout 读取异常");
  }
  const bool stopped = session_.stopped_ || session_.runtime_.shutdown.stop_requested();
  const std::string last_words = child_.last_words();
  session_.session_lost_ = session_.forget_unknown_session(last_words);
  child_.release();  // One that nobody listens to must not pass for a live session.
  logger.info("[interactive] stdout 读取线程结束");
  if (!stopped) note_refusal(last_words);
  report(stopped ? SessionBreak::child_stopped : SessionBreak::child_died);

  const std::lock_guard lock(session_.turn_mutex_);
  session_.turn_done_ = true;
  session_.reading_ = false;
  session_.changed_.notify_all();
}

// Before the end is reported, so that whoever hears of it learns why, and a waiting caller gets it as the turn's error.
void InteractiveSession::Reader::note_refusal(std::string_view last_words) {
  auto refusal = refusal_in(last_words);
  if (!refusal) return;
  logger.error("[interactive] {}", refusal->what());
  const std::lock_guard lock(session_.turn_mutex_);
  session_.refusal_ = std::move(refusal);
}

void InteractiveSession::Reader::take(const Json& message) {
  const std::lock_guard lock(session_.event_mutex_);
  if (!first_reply_at_ && json::at(message, "type") == "assistant") first_reply_at_ = Clock::now();
  const std::uint64_t turn = turns_begun();
  try {
    handle(message);
  } catch (const CLIAPIError& error) {
    take_progress();
    report(SessionBreak::turn_failed);
    return end_turn(turn, error);
  }
  if (!is_result(message)) return;
  complete_turn();
  end_turn(turn, std::nullopt);
}

void InteractiveSession::Reader::complete_turn() {
  const std::chrono::duration<double> taken = Clock::now() - first_reply_at_.value_or(Clock::now());
  logger.info("[interactive] 本轮完成，耗时 {:.2f}s", std::max(0.0, taken.count()));
  const TurnProgress turn = take_progress();
  session_.emit("turn_complete",
                {{"text", turn.text}, {"session_id", session_.session_id()}, {"tool_calls", turn.tool_calls}});
}

void InteractiveSession::Reader::report(SessionBreak cause) {
  const std::lock_guard lock(session_.event_mutex_);
  if (session_.on_break_) session_.on_break_(cause);
}

TurnProgress InteractiveSession::Reader::take_progress() {
  call_positions_.clear();
  first_reply_at_.reset();
  const std::lock_guard lock(session_.turn_mutex_);
  session_.completed_text_ = session_.turn_.text;
  return std::exchange(session_.turn_, {});
}

std::uint64_t InteractiveSession::Reader::turns_begun() const {
  const std::lock_guard lock(session_.turn_mutex_);
  return session_.turns_begun_;
}

// Whoever heard of the turn's end through its event may have begun the next one already.
void InteractiveSession::Reader::end_turn(std::uint64_t turn, std::optional<CLIAPIError> error) {
  const std::lock_guard lock(session_.turn_mutex_);
  if (turn != session_.turns_begun_) return;
  session_.error_ = std::move(error);
  session_.turn_done_ = true;
  session_.changed_.notify_all();
}

void InteractiveSession::Reader::on_text(const std::string& text) {
  const std::lock_guard lock(session_.turn_mutex_);
  session_.turn_.text += text;
}

void InteractiveSession::Reader::on_tool_call(const std::string& id, const Json& call) {
  const std::lock_guard lock(session_.turn_mutex_);
  if (!id.empty()) call_positions_[id] = session_.turn_.tool_calls.size();
  session_.turn_.tool_calls.push_back(call);
}

// Tools that run side by side answer in any order.
void InteractiveSession::Reader::on_tool_result(const std::string& id, const Json& content) {
  const std::lock_guard lock(session_.turn_mutex_);
  Json& calls = session_.turn_.tool_calls;
  if (calls.empty()) return;
  const auto known = call_positions_.find(id);
  Json& call = known != call_positions_.end() && known->second < calls.size() ? calls[known->second] : calls.back();
  call["result"] = json::is_set(content) ? json::display(content) : "";
}

InteractiveSession::~InteractiveSession() {
  stopped_ = true;
  if (const auto current = child()) current->kill_process_tree();
}

void InteractiveSession::start_interactive(std::string system_prompt, std::vector<std::string> tools,
                                           bool skip_permissions) {
  const std::lock_guard starting(start_mutex_);
  if (is_process_alive()) return logger.info("[interactive] 进程已在运行，跳过启动");
  const Path cli = find_cli(runtime_.shutdown);
  if (reader_.joinable()) {
    child()->kill_process_tree();
    reader_.join();
  }

  {
    const std::lock_guard lock(turn_mutex_);
    turn_ = {};
    turns_begun_ = 0;
    turn_done_ = false;
    refusal_.reset();
  }
  stopped_ = session_lost_ = false;
  const Prompt prompt{
      .system = std::move(system_prompt), .tools = std::move(tools), .skip_permissions = skip_permissions};
  const auto started = start_child(cli, CliMode::interactive, prompt, runtime_.shutdown);
  try {
    announce(*started);
    send_control_request(*started, "initialize");
    const std::lock_guard lock(turn_mutex_);
    reader_ = std::jthread([this, started] { Reader(*this, *started).read_to_end(); });
    reading_ = true;
  } catch (...) {
    started->release();
    throw;
  }
  logger.info("[interactive] 进程已启动: pid={}{}", started->pid(), session_note(session_id()));
}

std::optional<std::string> InteractiveSession::stop_interactive() {
  stopped_ = true;
  if (const auto current = child()) {
    current->release();
    std::unique_lock lock(turn_mutex_);
    WaitLimit(runtime_.shutdown, CliChild::KILL_WAIT).wait(changed_, lock, [&] { return !reading_; });
  }
  auto id = session_id();
  logger.info("[interactive] 进程已停止{}", session_note(id));
  return id;
}

void InteractiveSession::send_message_nowait(const Json& message) {
  begin_turn(*require_child(), message);
}

std::string InteractiveSession::send_interactive_message(const Json& message, const WaitLimit& limit) {
  const auto current = require_child();
  std::unique_lock lock(turn_mutex_);
  turn_ = {};
  lock.unlock();
  begin_turn(*current, message);

  lock.lock();
  if (limit.wait(changed_, lock, [&] { return turn_done_; })) {
    if (error_) throw *error_;
    if (refusal_) throw *refusal_;
    return completed_text_;
  }
  std::string so_far = turn_.text.empty() ? completed_text_ : turn_.text;
  lock.unlock();
  if (!limit.stopped()) emit("agent_text", {{"text", "\n\n[回复超时]"}});
  return so_far;
}

void InteractiveSession::cancel_interactive(const std::stop_token& stop) {
  if (const auto current = live_child()) interrupt(*current, stop);
}

bool InteractiveSession::interrupt_and_send(const Json& message, const std::stop_token& stop,
                                            const std::function<void()>& between_turns) {
  const auto current = live_child();
  if (!current) return false;
  logger.info("[interactive] 正在打断当前任务并插入新消息: {}...", text::first(json::display(message), 50));
  interrupt(*current, stop);
  if (between_turns) between_turns();
  if (!current->is_alive()) return false;
  begin_turn(*current, message);
  return true;
}

bool InteractiveSession::is_processing() const {
  if (!is_process_alive()) return false;
  const std::lock_guard lock(turn_mutex_);
  return !turn_done_;
}

void InteractiveSession::between_events(const std::function<void(const std::optional<TurnProgress>&)>& look) const {
  const std::lock_guard between(event_mutex_);
  std::optional<TurnProgress> progress;
  if (is_processing()) {
    const std::lock_guard lock(turn_mutex_);
    progress = turn_;
  }
  look(progress);
}

std::shared_ptr<CliChild> InteractiveSession::live_child() const {
  auto current = child();
  return current && current->is_alive() ? current : nullptr;
}

std::shared_ptr<CliChild> InteractiveSession::require_child() {
  if (auto current = live_child()) return current;
  std::unique_lock lock(turn_mutex_);
  // A child may have ended before its reader has heard why.
  WaitLimit(runtime_.shutdown, CliChild::KILL_WAIT).wait(changed_, lock, [&] { return !reading_; });
  if (refusal_) throw *refusal_;
  throw std::runtime_error(NO_LIVE_CHILD);
}

std::string InteractiveSession::why_no_child() const {
  const std::lock_guard lock(turn_mutex_);
  return refusal_ ? refusal_->what() : NO_LIVE_CHILD;
}

void InteractiveSession::begin_turn(CliChild& child, const Json& message) {
  {
    const std::lock_guard lock(turn_mutex_);
    ++turns_begun_;
    turn_done_ = !child.is_alive();  // The reader of a dead one ends no further turn.
    completed_text_.clear();
    error_.reset();
  }
  child.send_user_message(message);
}

void InteractiveSession::interrupt(CliChild& child, const std::stop_token& stop) {
  send_control_request(child, "interrupt");
  std::unique_lock lock(turn_mutex_);
  WaitLimit(stop, INTERRUPT_WAIT).wait(changed_, lock, [&] { return turn_done_ || turns_begun_ == 0; });
}

}  // namespace quorvin::agent

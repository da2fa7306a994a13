#pragma once

#include <map>
#include <set>
#include <vector>

#include "agent/runner/conversation.h"

namespace quorvin::agent {

/// Turns what one child prints into its conversation's events, counters and errors. When a run or a turn ends is left
/// to the loop that derives from it.
class StreamParser {
 public:
  virtual ~StreamParser() = default;

 protected:
  /// A run's figures go on from those that the conversation has: of its earlier children, or of its earlier turns.
  StreamParser(Conversation& conversation, CliMode mode, int max_turns, std::stop_token stop)
      : mode_(mode),
        stop_(std::move(stop)),
        conversation_(conversation),
        max_turns_(max_turns),
        tokens_before_(conversation.tokens_used()),
        cost_before_(conversation.cost_usd()),
        resumes_(conversation.session_id().has_value()) {}

  /// The message on this line. None for a line without one, and for the control messages, which are dealt with here.
  std::optional<Json> parse(std::string_view line, CliChild& child) const;

  /// Throws CLIAPIError, after an error event, when the message is a failure.
  void handle(const Json& message);

  static bool is_result(const Json& message) { return json::at(message, "type") == "result"; }
  /// A piece of the model's stream, which the CLI passes on beside its own messages.
  static bool is_stream_event(const Json& message) { return json::at(message, "type") == "stream_event"; }

  /// Until the turn's result, the answer in progress is no longer reported: neither its texts nor the tool calls that
  /// the CLI won't run, nor their refusals. What it cost still is, and so are the calls that it ran all the same.
  void withhold_answer() { withholding_ = true; }
  /// At the child's end: reports the usage of the model calls in progress, and prices what the calls that no result
  /// has counted used, which the conversation's cost then takes in.
  void settle_without_result();

  // Each comes just before its event.
  virtual void on_text(const std::string& text) = 0;
  virtual void on_tool_call(const std::string& /*id*/, const Json& /*call*/) {}
  virtual void on_tool_result(const std::string& /*id*/, const Json& /*content*/) {}

  const CliMode mode_;
  const std::stop_token stop_;

 private:
  /// A model call whose output the CLI has not counted yet.
  struct HeldUsage {
    std::string caller;  ///< The tool use whose agent made the call; empty for the main conversation.
    core::TokenCounts tokens;
  };

  void handle_assistant(const Json& message);
  void report_call(const Json& block);
  /// The caller is the tool use whose agent made the call; empty for the main conversation.
  void report_usage(const Json& reply, const std::string& caller);
  void handle_stream_event(const Json& message);
  std::vector<HeldUsage>::iterator held_by(const std::string& caller);
  /// Reports the usage of the model calls in progress, when a turn ends without its result.
  void release_usage();
  void release_usage_of(const std::string& caller);
  void report_held(const core::TokenCounts& tokens);
  void end_agent(const std::string& caller);
  void settle_usage(const Json& result);
  void handle_tool_result(const Json& block, const Json& message);
  void count_denial(std::string_view result);
  void handle_result(const Json& result);
  /// `calls`: what the calls since the last result used.
  double cost_of(const Json& result, const std::string& model, const core::TokenCounts& tokens,
                 const core::TokenCounts& calls);
  void handle_system(const Json& message);

  /// The provider's, by which the price list prices what no result has.
  std::string run_model() const;
  void emit_with_metadata(std::string_view type, Json data) const;
  Json currency_of(const std::string& model) const;
  [[noreturn]] void fail(const CLIAPIError& error);

  Conversation& conversation_;
  const int max_turns_;
  const std::int64_t tokens_before_;
  const double cost_before_;
  const bool resumes_;  ///< Whether the child goes on with a session of the CLI's that earlier children had.

  int turns_ = 0;
  int denials_ = 0;
  std::optional<double> reported_cost_;  ///< The CLI's figure in the child's last result.
  std::int64_t run_tokens_ = 0;          ///< Over the results of a persistent or interactive child.
  double run_cost_ = 0;                  ///< Over the results of the child, and what it used beyond them.
  std::set<std::string> counted_replies_;
  /// At most one for each caller, in the order in which they began: tool agents run side by side.
  std::vector<HeldUsage> held_usage_;
  std::int64_t turn_output_ = 0;  ///< What the main conversation's replies have counted beyond the results so far.
  core::TokenCounts unpriced_;    ///< What the calls reported since the last result used.
  bool withholding_ = false;
  std::map<std::string, Json> withheld_calls_;  ///< By their ids.
  std::optional<Json> own_remark_;  ///< What the CLI said in the model's name, until the next message tells why.
};

}  // namespace quorvin::agent

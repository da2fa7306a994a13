#include "agent/runner/stream_parser.h"

#include <utility>

#include "agent/runner/cli_child.h"
#include "base/json_choice.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

constexpr int MAX_DENIALS = 5;
constexpr std::size_t TOOL_RESULT_PREVIEW = 500;

void log_message(const Json& message) {
  Json scalars = Json::object();
  for (const auto& [key, value] : message.items()) {
    if (key != "message" && value.is_primitive()) scalars[key] = value;
  }
  logger.info("CLI 消息: type={} {}", json::display(message, "type"), json::spaced(scalars));
}

/// None for a turn that was only interrupted, and for most that the CLI marks as errors after the model has answered.
std::optional<CLIAPIError> error_of_result(const Json& result) {
  const std::string reason = json::text(result, "terminal_reason");
  if (!json::is_set(result, "is_error") || reason.starts_with("aborted")) return std::nullopt;

  const std::string text =
      json::first_set(result, {"result"}, "CLI API 请求失败（可能是 API 密钥耗尽或代理服务不可用）");
  if (reason == "api_error") {
    return CLIAPIError(classify_api_error(json::display(result, "api_error_status") + " " + text).error_type, text);
  }
  if (json::at(result, "duration_api_ms") == 0) return CLIAPIError("api_error", text);
  return std::nullopt;
}

CLIAPIError error_of_message(const Json& message) {
  const Json error = json::value_or(message, "error", Json::object());
  if (error.is_object()) {
    return {json::first_set(error, {"type", "code"}, "api_error"),
            json::first_set(error, {"message", "error"}, "Unknown error"), json::spaced(error)};
  }
  return {json::first_set(message, {"code"}, "api_error"), json::first_set(message, {"error"}, "Unknown error"),
          json::spaced(error)};
}

std::string joined_text(const Json& content) {
  if (!content.is_array()) return json::display(content);
  std::vector<std::string> texts;
  for (const Json& block : content) {
    if (json::at(block, "type") == "text") texts.push_back(json::text(block, "text"));
  }
  return text::join(texts, "\n");
}

core::TokenCounts tokens_of(const Json& result, CliMode mode) {
  const Json& by_model = json::object(result, "modelUsage");
  if (mode != CliMode::one_shot || by_model.empty()) return core::TokenCounts::from_usage(json::at(result, "usage"));
  const Json& first = by_model.front();
  return {.input = json::integer(first, "inputTokens"),
          .output = json::integer(first, "outputTokens"),
          .cache_read = json::integer(first, "cacheReadInputTokens"),
          .cache_creation = json::integer(first, "cacheCreationInputTokens")};
}

Json cache_counts(const core::TokenCounts& tokens) {
  return {{"cache_read_tokens", tokens.cache_read}, {"cache_creation_tokens", tokens.cache_creation}};
}

Json call_counts(const core::TokenCounts& tokens) {
  Json counts = {{"input_tokens", tokens.input}, {"output_tokens", tokens.output}};
  counts.update(cache_counts(tokens));
  return counts;
}

/// Whether the CLI says that an interrupt kept this call from running: in its own words, or in what it notes of the
/// message's calls. A call that ran and failed is an error too, and so is one that the interrupt stopped as it ran.
bool never_ran(const Json& tool_result, const Json& message) {
  if (!json::is_set(tool_result, "is_error")) return false;
  if (joined_text(json::at(tool_result, "content")).starts_with("[Request interrupted by user")) return true;
  const std::string id = json::text(tool_result, "tool_use_id");
  for (const Json& note : json::array(message, "tool_result_meta")) {
    if (json::text(note, "id") != id) continue;
    return json::is_set(note, "non_execution_kind") && json::text(note, "call_ended") != "stopped_during_run";
  }
  return false;
}

}  // namespace

std::optional<Json> StreamParser::parse(std::string_view line, CliChild& child) const {
  auto message = json::try_parse(text::trim(text::repair_utf8(line)));
  if (!message || !message->is_object()) return std::nullopt;
  if (json::at(*message, "type") == "stream_event") return message;  // Too many to log: one for each piece of text.
  log_message(*message);

  const std::string type = json::text(*message, "type");
  if (type == "control_response") return std::nullopt;
  if (type != "permission_request") return message;

  const std::string tool = json::display(*message, "tool_name");
  if (mode_ == CliMode::one_shot) {
    logger.warning("收到权限请求，但 print 模式无法响应: {}", tool);
  } else {
    child.send({{"type", "permission_response"},
                {"request_id", json::value_or(*message, "request_id", "")},
                {"subtype", "success"},
                {"response", {{"updated_input", nullptr}, {"permission_updates", Json::array()}}}});
    logger.info("已自动批准权限请求: {}", tool);
  }
  return std::nullopt;
}

void StreamParser::handle(const Json& message) {
  const std::string type = json::text(message, "type");
  if (own_remark_ && text::is_one_of(type, {"assistant", "user", "result", "error"})) {
    // Before a failure it only words that failure, and is no part of the answer.
    const Json remark = *std::exchange(own_remark_, std::nullopt);
    if (type == "error" || (type == "result" && error_of_result(message))) {
      conversation_.adopt_session(json::text(remark, "session_id"));
    } else {
      handle_assistant(remark);
    }
  }

  if (type == "assistant" && json::at(message, {"message", "model"}) == "<synthetic>") {
    own_remark_ = message;
  } else if (type == "assistant") {
    handle_assistant(message);
  } else if (type == "user") {
    for (const Json& block : json::array(json::at(message, "message"), "content")) {
      if (json::at(block, "type") == "tool_result") handle_tool_result(block, message);
    }
  } else if (type == "result") {
    handle_result(message);
  } else if (type == "stream_event") {
    handle_stream_event(message);
  } else if (type == "system") {
    handle_system(message);
  } else if (type == "error") {
    fail(error_of_message(message));
  }
}

void StreamParser::handle_assistant(const Json& message) {
  const Json& reply = json::at(message, "message");
  if (!withholding_ && mode_ != CliMode::interactive) {
    conversation_.emit("turn_start", {{"turn", ++turns_}, {"max_turns", max_turns_}});
  }
  for (const Json& block : json::array(reply, "content")) {
    const bool is_call = json::at(block, "type") == "tool_use";
    if (withholding_) {
      if (is_call) withheld_calls_[json::text(block, "id")] = block;
    } else if (json::at(block, "type") == "text") {
      const std::string text = json::text(block, "text");
      on_text(text);
      conversation_.emit("agent_text", {{"text", text}});
    } else if (is_call) {
      report_call(block);
    }
  }
  report_usage(reply, json::display(message, "parent_tool_use_id"));

  conversation_.adopt_session(json::text(message, "session_id"));
  if (mode_ == CliMode::interactive) conversation_.adopt_session(json::text(reply, "session_id"));
}

void StreamParser::report_call(const Json& block) {
  const Json call = {{"name", json::text(block, "name")}, {"input", json::value_or(block, "input", Json::object())}};
  on_tool_call(json::text(block, "id"), call);
  emit_with_metadata("tool_call", call);
}

// The CLI prints each block of a reply as a message of its own, as soon as the block ends, and repeats in all of them
// the usage with which the model's stream began: its input is known there, its output is not. So a call's usage is
// held until the end of its stream tells the output. A call that is cut off before that end is let go when its caller's
// next one begins, its agent ends or the turn ends, and the turn's result, which has the true output of all its calls,
// makes up the rest.
void StreamParser::report_usage(const Json& reply, const std::string& caller) {
  const Json& usage = json::object(reply, "usage");
  const std::string id = json::text(reply, "id");
  if (usage.empty() || (!id.empty() && !counted_replies_.insert(id).second)) return;

  release_usage_of(caller);
  const auto tokens = core::TokenCounts::from_usage(usage);
  held_usage_.push_back({caller, tokens});
  if (caller.empty()) turn_output_ += tokens.output;
}

void StreamParser::release_usage() {
  for (const HeldUsage& held : std::exchange(held_usage_, {})) report_held(held.tokens);
}

std::vector<StreamParser::HeldUsage>::iterator StreamParser::held_by(const std::string& caller) {
  return std::ranges::find(held_usage_, caller, &HeldUsage::caller);
}

void StreamParser::release_usage_of(const std::string& caller) {
  const auto held = held_by(caller);
  if (held == held_usage_.end()) return;
  const core::TokenCounts tokens = held->tokens;
  held_usage_.erase(held);
  report_held(tokens);
}

void StreamParser::report_held(const core::TokenCounts& tokens) {
  unpriced_ += tokens;
  Json usage = call_counts(tokens);
  usage["cost_usd"] = 0;
  usage.update(currency_of(run_model()));
  emit_with_metadata("agent_usage", std::move(usage));
}

// A tool's own agent is done when its caller has its result, or, where it works in the background, when the CLI notes
// the end of its task. Its last call then has all the output that it will show.
void StreamParser::end_agent(const std::string& caller) {
  if (!caller.empty()) release_usage_of(caller);
}

// Where the CLI passes the model's stream on, its end has the true output of the call that its caller made last.
void StreamParser::handle_stream_event(const Json& message) {
  const Json& event = json::object(message, "event");
  const auto output = json::as_integer(json::at(event, {"usage", "output_tokens"}));
  if (json::at(event, "type") != "message_delta" || !output) return;
  const std::string caller = json::display(message, "parent_tool_use_id");
  const auto held = held_by(caller);
  if (held == held_usage_.end()) return;
  if (caller.empty()) turn_output_ += *output - held->tokens.output;
  held->tokens.output = *output;
  release_usage_of(caller);
}

// The result counts the calls of the main conversation alone, not those of a tool's own agent. And the CLI may begin
// the next turn before it prints the result of this one: what the replies counted beyond the result goes to the next.
// A result without a usage tells nothing of its calls, which then keep what they showed.
void StreamParser::settle_usage(const Json& result) {
  const Json& usage = json::object(result, "usage");
  const std::int64_t missing = usage.empty() ? 0 : core::TokenCounts::from_usage(usage).output - turn_output_;
  turn_output_ = std::max<std::int64_t>(-missing, 0);
  if (missing > 0) {
    auto held = held_by("");
    // A call that the CLI counted without printing any of it is a message of its own.
    if (held == held_usage_.end()) held = held_usage_.insert(held_usage_.end(), {"", {}});
    held->tokens.output += missing;
  }
  release_usage();
}

void StreamParser::handle_tool_result(const Json& block, const Json& message) {
  const std::string id = json::text(block, "tool_use_id");
  end_agent(id);
  const Json content = json::value_or(block, "content", "");
  if (mode_ == CliMode::one_shot) {
    const std::string result = joined_text(content);
    count_denial(result);
    return conversation_.emit("tool_result", {{"result", text::first(result, TOOL_RESULT_PREVIEW)}});
  }

  if (auto withheld = withheld_calls_.extract(id)) {
    // The CLI refuses those that the interrupt reaches in time. One that it ran all the same is done after all, failed
    // or not.
    if (never_ran(block, message)) return;
    report_call(withheld.mapped());
  }
  if (content.is_string() || mode_ == CliMode::interactive) count_denial(json::display(content));
  on_tool_result(id, content);
  emit_with_metadata("tool_result", {{"tool_use_id", id}, {"content", content}});
}

void StreamParser::count_denial(std::string_view result) {
  if (!text::contains_any(result, {"requires approval", "haven't granted"})) return;
  logger.warning("检测到权限拒绝 ({}/{})", ++denials_, MAX_DENIALS);
  if (denials_ < MAX_DENIALS) return;

  conversation_.emit("error",
                     {{"message", "CLI 权限跳过未生效，所有写操作被拒绝。请检查 Claude Code CLI 版本或权限配置。"}});
  if (mode_ == CliMode::interactive) return;
  conversation_.child()->kill_process_tree();
  release_usage();
  throw CLIAPIError(
      "permission_error",
      "CLI 权限跳过未生效（--dangerously-skip-permissions），所有写操作被拒绝，请升级 Claude Code CLI 或检查权限配置");
}

void StreamParser::handle_result(const Json& result) {
  withholding_ = false;
  if (const auto error = error_of_result(result)) {
    logger.warning("CLI 返回错误结果 (subtype={}): {}", json::display(result, "subtype"), error->message);
    fail(*error);
  }
  settle_usage(result);
  const core::TokenCounts calls = std::exchange(unpriced_, {});  // This result tells what they cost.

  const bool one_shot = mode_ == CliMode::one_shot;
  const bool interactive = mode_ == CliMode::interactive;
  const std::string model = one_shot ? run_model() : json::text(result, "model");
  const core::TokenCounts tokens = tokens_of(result, mode_);
  const std::int64_t all_input = tokens.input + tokens.cache_read + tokens.cache_creation;
  const std::int64_t used = tokens.all();
  const double cost = cost_of(result, model, tokens, calls);
  // A persistent child has a result for each pause too, and an interactive one for each turn. A one-shot child's
  // counts by model run on over its results, as its cost does.
  conversation_.set_totals(tokens_before_ + (one_shot ? used : run_tokens_ += used),
                           cost_before_ + (run_cost_ += cost));

  Json stats = {{"input_tokens", one_shot ? all_input : tokens.input}, {"output_tokens", tokens.output}};
  if (interactive) stats.update(cache_counts(tokens));
  stats["tokens_used"] = used;
  stats["cost_usd"] = cost;
  stats.update(currency_of(model));
  for (const char* key : {"duration_ms", "num_turns"}) stats[key] = json::value_or(result, key, 0);
  emit_with_metadata("agent_stats", std::move(stats));

  if (interactive) conversation_.adopt_session(json::text(result, "session_id"));
}

// No result tells what the calls of a turn cost that the child's end has cut short, nor what those cost that it made
// after its last result: the price list does, as it does for a result without a cost. Any later result of the child
// would have counted them, so only its end settles them.
void StreamParser::settle_without_result() {
  release_usage();
  const core::TokenCounts tokens = std::exchange(unpriced_, {});
  if (tokens.all() == 0) return;
  const std::string model = run_model();
  const double cost = conversation_.runtime_.pricing.calculate_cost(model, tokens, stop_);
  conversation_.set_totals(conversation_.tokens_used(), cost_before_ + (run_cost_ += cost));

  Json stats = call_counts(tokens);
  stats["tokens_used"] = tokens.all();
  stats["cost_usd"] = cost;
  stats.update(currency_of(model));
  for (const char* key : {"duration_ms", "num_turns"}) stats[key] = 0;
  emit_with_metadata("agent_stats", std::move(stats));
}

// The CLI's figure runs on over the turns of one process. A process that resumes a session begins it with what the CLI
// kept of the session's earlier processes, which their own results have counted already, if they ended by themselves:
// there the price list tells what this one's calls have cost, as it does for a result without a cost.
double StreamParser::cost_of(const Json& result, const std::string& model, const core::TokenCounts& tokens,
                             const core::TokenCounts& calls) {
  core::Pricing& pricing = conversation_.runtime_.pricing;
  const auto total = json::as_number(json::at(result, "total_cost_usd"));
  if (!total) return pricing.calculate_cost(model, tokens, stop_);

  const auto before = std::exchange(reported_cost_, *total);
  if (!before) return resumes_ ? pricing.calculate_cost(run_model(), calls, stop_) : *total;
  // One that has fallen has begun anew.
  return *total < *before ? *total : text::round(*total - *before, 12);
}

void StreamParser::handle_system(const Json& message) {
  if (!json::is_set(message, "subtype")) return;
  if (json::at(message, "subtype") == "task_notification") end_agent(json::text(message, "tool_use_id"));
  conversation_.emit("system_message", {{"subtype", json::at(message, "subtype")},
                                        {"status", json::value_or(message, "status", "")},
                                        {"message", json::value_or(message, "message", "")}});
}

std::string StreamParser::run_model() const {
  return json::text(conversation_.metadata(), "model");
}

void StreamParser::emit_with_metadata(std::string_view type, Json data) const {
  data.update(conversation_.metadata());
  conversation_.emit(type, std::move(data));
}

Json StreamParser::currency_of(const std::string& model) const {
  core::Pricing& pricing = conversation_.runtime_.pricing;
  return {{"currency", pricing.get_currency(model)}, {"exchange_rate", pricing.yuan_per_dollar(stop_)}};
}

void StreamParser::fail(const CLIAPIError& error) {
  release_usage();
  turn_output_ = 0;
  conversation_.emit("error", {{"message", error.message}});
  throw error;
}

}  // namespace quorvin::agent

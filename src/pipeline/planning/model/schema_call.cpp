#include "pipeline/planning/model/schema_call.h"

#include <variant>

#include "agent/runner/errors.h"
#include "agent/runner/launch.h"
#include "base/json_ascii.h"
#include "base/text.h"
#include "os/process.h"
#include "pipeline/planning/model/llm_extraction.h"

namespace quorvin::pipeline {
namespace {

constexpr Duration WATCHDOG_PERIOD = 100ms;
constexpr std::size_t EXCERPT_LENGTH = 500;

std::string excerpt(std::string_view output) {
  return text::first(output, EXCERPT_LENGTH);
}

void await_end(const PlanningJob& job, os::Process& child) {
  while (!job.stopped()) {
    const WaitLimit limit(job.stop, WATCHDOG_PERIOD);
    if (child.wait_for_output_end(limit) && child.wait(limit)) return;
  }
  planning_logger.info("[v4] watchdog: should_stop() 触发，终止 CLI 进程");
  child.kill_tree();
  throw PlanningCancelled();
}

os::RunResult run_cli(const PlanningJob& job, const PlanPrompt& prompt, const Json& schema) try {
  job.throw_if_stopped();
  const Path cli = agent::find_cli(job.stop);
  const agent::CliProvider provider(job.services.agents.config, job.provider_instance_id);
  agent::CliArguments arguments(cli);
  arguments.add({"--print", "--output-format", "json", "--json-schema", json::spaced_ascii(schema),
                 "--dangerously-skip-permissions", "--verbose"});
  arguments.add_settings_file(provider);
  arguments.add_system_prompt(prompt.system);

  os::Process child({.args = arguments.words(),
                     .cwd = job.project_dir,
                     .env = agent::build_cli_env(cli, provider),
                     .piped_input = true});
  child.write(prompt.message);
  child.close_input();
  await_end(job, child);
  job.throw_if_stopped();
  os::RunResult result = {.exit_code = *child.exit_code(),
                          .output = text::repair_utf8(child.take_output()),
                          .errors = text::repair_utf8(child.error_output())};
  if (auto refusal = agent::refusal_in(result.errors); refusal && result.exit_code != 0) throw *refusal;
  return result;
} catch (const agent::CliNotFound&) {
  job.throw_if_stopped();  // A search that was cut short finds nothing.
  throw;
}

/// The first message of the type "result", or null.
const Json* find_result(const Json& messages) {
  for (const Json& message : messages) {
    if (json::text(message, "type") == "result") return &message;
  }
  return nullptr;
}

std::string extract_assistant_text(const Json& messages) {
  std::vector<std::string> parts;
  for (const Json& message : messages) {
    const std::string type = json::text(message, "type");
    if (type == "assistant") {
      const Json& content = json::at(message, {"message", "content"});
      if (content.is_string()) parts.push_back(json::display(content));
      for (const Json& block : json::as_array(content)) {
        if (json::text(block, "type") == "text") parts.push_back(json::text(block, "text"));
      }
    } else if (type == "result" && !text::is_blank(json::text(message, "result"))) {
      parts.push_back(json::text(message, "result"));
    }
  }
  return text::join(parts, "\n");
}

CostInfo cost_of(const Json& result) {
  CostInfo cost{.total_cost_usd = json::number(result, "total_cost_usd")};
  for (const auto& [model, usage] : json::object(result, "modelUsage").items()) {
    cost += {.input_tokens = json::integer(usage, "inputTokens"),
             .output_tokens = json::integer(usage, "outputTokens"),
             .model = model};
  }
  if (cost.input_tokens == 0) {
    const auto tokens = core::TokenCounts::from_usage(json::at(result, "usage"));
    cost.input_tokens = tokens.input;
    cost.output_tokens = tokens.output;
  }
  return cost;
}

StructuredAnswer answer_in(const Json& result) {
  const std::string keys = listed_keys(result);
  planning_logger.info("[v4] result keys: {}", keys);

  Json output = json::at(result, "structured_output");
  if (output.is_null()) {
    const Json& said = json::at(result, "result");
    output = said.is_string() ? json::try_parse(json::display(said)).value_or(said) : said;
  }
  if (json::as_object(output).empty()) {
    planning_logger.error("[v4] structured_output 不可用: {}", excerpt(json::display(output)));
    throw std::runtime_error("CLI 未返回 structured_output，result keys: " + keys);
  }
  return {std::move(output), cost_of(result)};
}

/// What a failed run said on its way, in case the answer is in there.
std::string remains_of(const Json& messages, int exit_code) {
  std::string said = extract_assistant_text(messages);
  if (said.empty()) throw std::runtime_error(fmt::format("CLI 失败且无可提取内容 (exit {})", exit_code));
  return said;
}

/// The answer, or else a text that may hold it.
std::variant<StructuredAnswer, std::string> judge(const os::RunResult& run) {
  const int code = run.exit_code;
  if (text::is_blank(run.output))
    throw std::runtime_error(fmt::format("CLI 无输出 (exit {}): {}", code, excerpt(run.errors)));

  const auto messages = json::try_parse(run.output);
  if (!messages) {
    planning_logger.warning("[v4] CLI 输出不是 JSON (exit {}): {}", code, excerpt(run.output));
    return run.output;
  }
  if (!messages->is_array()) {
    planning_logger.warning("[v4] CLI 输出不是消息列表 (exit {}): {}", code, messages->type_name());
    return json::spaced(*messages);
  }

  const Json* result = find_result(*messages);
  if (!result) {
    if (code != 0) return remains_of(*messages, code);
    throw std::runtime_error(fmt::format("CLI 返回列表中未找到 type=result 消息，共 {} 条", messages->size()));
  }
  if (json::text(*result, "terminal_reason") == "api_error") {  // All that it said is the error, which holds no plan.
    const std::string error = json::text(*result, "result");
    throw std::runtime_error(text::is_blank(error) ? remains_of(*messages, code) : error);
  }
  if (code != 0 && json::at(*result, "is_error") == true) {
    planning_logger.warning("[v4] exit {} 且 is_error=True: {}", code, excerpt(json::spaced(*result)));
    return remains_of(*messages, code);
  }
  if (code != 0) planning_logger.info("[v4] exit {} 但 is_error=False，视为成功", code);
  return answer_in(*result);
}

}  // namespace

StructuredAnswer run_cli_json_schema(const PlanningJob& job, const PlanPrompt& prompt, const Json& schema) {
  auto outcome = judge(run_cli(job, prompt, schema));
  if (auto* answer = std::get_if<StructuredAnswer>(&outcome)) return std::move(*answer);

  const std::string& raw_text = std::get<std::string>(outcome);
  planning_logger.info("[v4] 进入 LLM fallback，原始文本 {} 字符", text::length(raw_text));
  auto extracted = extract_json_via_llm(job, raw_text, schema);
  job.throw_if_stopped();
  if (!extracted) throw std::runtime_error("CLI 输出异常且 LLM fallback 提取失败");
  return {std::move(*extracted), {.model = "fallback"}};
}

}  // namespace quorvin::pipeline

#include "pipeline/planning/model/llm_extraction.h"

#include "agent/runner/launch.h"
#include "base/text.h"
#include "core/model_api/messages.h"

namespace quorvin::pipeline {
namespace {

constexpr int ATTEMPTS = 5;
constexpr int MAX_ANSWER_TOKENS = 4096;
constexpr double TEMPERATURE = 0.2;
constexpr std::size_t MAX_TEXT_LENGTH = 8000;
constexpr std::size_t MAX_ERROR_LENGTH = 200;
constexpr std::string_view FENCE = "```";

constexpr std::string_view PROMPT =
    R"(以下是一段 AI 输出的文本，请从中提取出符合指定 JSON Schema 的数据，只返回 JSON，不要任何其他内容。

=== JSON Schema ===
{}

=== 原始文本 ===
{}

请直接返回符合上述 schema 的 JSON 对象，不要包含 markdown 围栏或说明文字。)";

std::optional<core::ProviderInstance> usable_instance(const PlanningJob& job) {
  const agent::CliProvider provider(job.services.agents.config, job.provider_instance_id);
  if (provider.id.empty()) {
    planning_logger.warning("[v4] fallback: 无 provider 配置，跳过");
  } else if (!provider.instance) {
    planning_logger.warning("[v4] fallback: provider 实例 {} 不存在，跳过", provider.id);
  } else if (core::ModelEndpoint::of(*provider.instance).key.empty() || provider.instance->model().empty()) {
    planning_logger.warning("[v4] fallback: 缺少 API Key 或模型，跳过");
  } else {
    return provider.instance;
  }
  return std::nullopt;
}

/// Empty for a reply without a text.
std::string ask(const PlanningJob& job, const core::ModelEndpoint& endpoint, const core::ModelRequest& request) {
  const core::ModelReply reply = core::create_message(endpoint, request, {.stop = job.stop});
  if (!job.project_id.empty())
    job.services.usage.record_sdk_usage(job.project_id, reply.body(), request.model, "llm_fallback");
  return text::trim(reply.text().value_or(""));
}

std::string without_fences(const std::string& answer) {
  if (!answer.starts_with(FENCE)) return answer;
  auto lines = text::lines(answer);
  std::erase_if(lines, [](const std::string& line) { return text::trim(line).starts_with(FENCE); });
  return text::trim(text::join(lines, "\n"));
}

Json parse_object(const std::string& answer) {
  Json value = json::parse(without_fences(answer));
  if (!value.is_object()) throw json::ParseError(fmt::format("expected an object, found: {}", value.type_name()));
  return value;
}

}  // namespace

std::optional<Json> extract_json_via_llm(const PlanningJob& job, std::string_view raw_text, const Json& schema) {
  const auto instance = usable_instance(job);
  if (!instance) return std::nullopt;
  const std::string prompt = fmt::format(PROMPT, json::pretty(schema), text::first(raw_text, MAX_TEXT_LENGTH));
  const core::ModelRequest request{.model = instance->model(),
                                   .max_tokens = MAX_ANSWER_TOKENS,
                                   .messages = Json::array({core::user_message(prompt)}),
                                   .temperature = TEMPERATURE};

  for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
    if (job.stopped()) return std::nullopt;
    try {
      const std::string answer = ask(job, core::ModelEndpoint::of(*instance), request);
      if (answer.empty()) {
        planning_logger.warning("[v4] fallback: LLM 未返回文本 (attempt {}/{})", attempt, ATTEMPTS);
        continue;
      }
      Json extracted = parse_object(answer);
      planning_logger.info("[v4] fallback: LLM 提取成功 (attempt {}/{})", attempt, ATTEMPTS);
      return extracted;
    } catch (const std::runtime_error& error) {
      planning_logger.warning("[v4] fallback: LLM 提取失败 (attempt {}/{}): {}", attempt, ATTEMPTS,
                              text::first(error.what(), MAX_ERROR_LENGTH));
    }
    if (attempt < ATTEMPTS) sleep_for(attempt * job.services.extraction_delay, job.stop);
  }
  planning_logger.error("[v4] fallback: {} 次尝试均失败，放弃", ATTEMPTS);
  return std::nullopt;
}

}  // namespace quorvin::pipeline

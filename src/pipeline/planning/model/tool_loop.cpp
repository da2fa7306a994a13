#include "pipeline/planning/model/tool_loop.h"

#include "agent/runner/launch.h"
#include "core/model_api/messages.h"

namespace quorvin::pipeline {
namespace {

constexpr std::string_view DEFAULT_MODEL = "claude-sonnet-4-6";
constexpr int MAX_ANSWER_TOKENS = 8096;
constexpr int MAX_RETRIES = 5;
constexpr int MAX_PLAN_TURNS = 60;
constexpr int MAX_APPEND_TURNS = 30;

core::ProviderInstance require_instance(const PlanningJob& job) {
  const agent::CliProvider provider(job.services.agents.config, job.provider_instance_id);
  if (provider.id.empty()) throw ProviderProblem("平台未配置 provider，请先在平台设置中配置模型");
  if (!provider.instance) throw ProviderProblem(fmt::format("provider 实例 {} 不存在", provider.id));
  return *provider.instance;
}

core::ModelReply send(const PlanningJob& job, const core::ProviderInstance& instance,
                      const core::ModelRequest& request) {
  try {
    auto reply = core::create_message(core::ModelEndpoint::of(instance), request,
                                      {.max_retries = MAX_RETRIES, .stop = job.stop});
    if (!job.stop.stop_requested()) return reply;
  } catch (const core::ModelApiError&) {
    if (!job.stop.stop_requested()) throw;
  }
  throw PlanningCancelled();
}

}  // namespace

ToolLoop::ToolLoop(const PlanningJob& job, PlanTools::Mode mode)
    : job_(job), mode_(mode), instance_(require_instance(job)), tools_(job, mode) {
  const bool has_key = !core::ModelEndpoint::of(instance_).key.empty();
  if (has_key || !appends()) log_provider();
  if (!has_key) throw ProviderProblem("该 provider 实例未配置 API Key");
}

void ToolLoop::log_provider() const {
  const std::string line = fmt::format(
      "API 配置 — [{}] {}, {}model: {}, base_url: {}, key: {}", instance_.name("未命名"), instance_.id(),
      appends() ? "" : fmt::format("provider: {}, ", instance_.type("unknown")), instance_.model(DEFAULT_MODEL),
      instance_.base_url().empty() ? "(默认 Anthropic)" : instance_.base_url(),
      instance_.key().empty() ? "未设置" : "已设置");
  job_.log.info("{}", line);
  if (!appends()) planning_logger.info("{}", line);
}

CostInfo ToolLoop::run(const PlanPrompt& prompt) {
  core::ModelRequest request{.model = instance_.model(DEFAULT_MODEL),
                             .max_tokens = MAX_ANSWER_TOKENS,
                             .system = prompt.system,
                             .messages = Json::array({core::user_message(prompt.message)}),
                             .tools = tools_.definitions()};
  CostInfo cost{.model = request.model, .provider = instance_.type()};

  for (int turn = 1; turn <= (appends() ? MAX_APPEND_TURNS : MAX_PLAN_TURNS); ++turn) {
    job_.throw_if_stopped();
    job_.log.debug(fmt::format("API 调用第 {} 轮", turn));
    const core::ModelReply reply = send(job_, instance_, request);
    cost += {.input_tokens = reply.usage().input, .output_tokens = reply.usage().output};
    request.messages.push_back(reply.as_message());

    if (reply.stop_reason() == "end_turn") {
      job_.log.info("模型完成，共 {} 轮，tokens: {}{}", turn, cost.tokens_used(),
                    appends() ? fmt::format("，新增 {} 个 feature", tools_.features().size()) : "");
      report_progress(turn, cost);
      break;
    }
    if (reply.stop_reason() != "tool_use") {
      job_.log.warning("意外的 stop_reason: {}", reply.stop_reason());
      break;
    }

    Json results = Json::array();
    Json tools_called = Json::array();
    for (const auto& call : reply.tool_uses()) {
      results.push_back(core::tool_result(call.id, tools_.execute(call.name, call.input)));
      tools_called.push_back(call.name);
    }
    request.messages.push_back(core::user_message(std::move(results)));
    report_progress(turn, cost, {{"tools_called", tools_called}});
  }
  return cost;
}

void ToolLoop::report_progress(int turn, const CostInfo& cost, const Json& more) const {
  Json progress = {{"turn", turn}, {"features_count", tools_.features().size()}, {"tokens_used", cost.tokens_used()}};
  progress.update(more);
  job_.emit("gen_progress", std::move(progress));
}

}  // namespace quorvin::pipeline

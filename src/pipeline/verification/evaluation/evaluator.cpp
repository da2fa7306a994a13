#include "pipeline/verification/evaluation/evaluator.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "pipeline/verification/evaluation/evaluation_prompts.h"
#include "pipeline/verification/evaluation/fix_actions.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.verification.evaluator");

constexpr const char* MODEL = "claude-haiku-4-5-20251001";
constexpr int MAX_TOKENS = 2000;
constexpr int MAX_RETRIES = 5;
constexpr std::size_t QUOTED_ANSWER_LENGTH = 500;

EvaluationResult skipped(std::string notice, const std::exception& cause) {
  return {.score = -1, .suggestions = {std::move(notice)}, .details = {{"skipped", true}, {"reason", cause.what()}}};
}

EvaluationResult unavailable(std::string_view evaluation, const std::exception& cause) {
  logger.warning("{} API 调用失败（重试耗尽）: {}", evaluation, cause.what());
  return skipped("AI 评估暂不可用，已自动跳过", cause);
}

std::string json_text_in(std::string_view answer) {
  for (const std::string_view fence : {"```json", "```"}) {
    if (const auto parts = text::split_once(answer, fence)) return parts->second.substr(0, parts->second.find("```"));
  }
  return std::string(answer);
}

std::vector<std::string> remarks_in(const Json& remarks) {
  std::vector<std::string> texts;
  if (remarks.is_array()) {
    for (const Json& remark : remarks) texts.push_back(json::display(remark));
  } else if (json::is_set(remarks)) {
    texts.push_back(json::display(remarks));
  }
  return texts;
}

EvaluationResult parse_evaluation_response(std::string_view answer, const auto& derive_fix_actions) {
  Json verdict;
  try {
    verdict = expect_object(json::parse(text::trim(json_text_in(answer))), "评估结果");
  } catch (const std::runtime_error& error) {
    EvaluationResult unreadable = skipped("AI 评估结果解析失败，已自动跳过", error);
    unreadable.details["raw_response"] = text::first(answer, QUOTED_ANSWER_LENGTH);
    return unreadable;
  }
  EvaluationResult result{.passed = json::is_set(json::value_or(verdict, "passed", true)),
                          .score = json::value_or(verdict, "score", 0.0),
                          .issues = remarks_in(json::at(verdict, "issues")),
                          .suggestions = remarks_in(json::at(verdict, "suggestions")),
                          .details = json::value_or(verdict, "details", Json::object())};
  result.fix_actions = derive_fix_actions(result);
  return result;
}

std::string first_block_text(const core::ModelReply& reply) {
  const auto text = reply.content().empty() ? std::nullopt : json::as_text(json::at(reply.content().front(), "text"));
  if (!text) throw std::runtime_error("模型的回复不含文本");
  return *text;
}

}  // namespace

EvaluationResult IndependentEvaluator::evaluate_feature(const Path& project_dir, const Feature& feature,
                                                        const std::string& project_id,
                                                        const std::stop_token& stop) const {
  if (feature.priority() != "P0") return {.score = 100.0, .details = {{"skipped", "非 P0 feature，跳过评估"}}};
  const std::string prompt = feature_evaluation_prompt(feature, gather_feature_context(project_dir, stop));
  try {
    return parse_evaluation_response(call_api_with_retry(prompt, project_dir, project_id, stop),
                                     [&](const auto& result) { return generate_fix_actions(result, feature); });
  } catch (const std::exception& error) {
    return unavailable("Feature 评估", error);
  }
}

EvaluationResult IndependentEvaluator::evaluate_milestone(const Path& project_dir, const Json& milestone,
                                                          const Features& completed, const std::string& project_id,
                                                          const std::stop_token& stop) const {
  const std::string prompt = milestone_evaluation_prompt(milestone, completed, gather_milestone_context(project_dir));
  try {
    return parse_evaluation_response(
        call_api_with_retry(prompt, project_dir, project_id, stop),
        [&](const auto& result) { return generate_fix_actions_for_milestone(result, milestone); });
  } catch (const std::exception& error) {
    return unavailable("里程碑评估", error);
  }
}

core::ModelEndpoint IndependentEvaluator::endpoint_for(const Path& project_dir) const {
  if (!options_.api_key.empty()) return {.key = options_.api_key};
  const auto endpoint = core::ModelEndpoint::of_project(config_, project_dir);
  if (!endpoint) throw std::runtime_error(core::NO_API_KEY);
  return *endpoint;
}

std::string IndependentEvaluator::call_api_with_retry(const std::string& prompt, const Path& project_dir,
                                                      const std::string& project_id,
                                                      const std::stop_token& stop) const {
  const core::ModelRequest request{
      .model = MODEL, .max_tokens = MAX_TOKENS, .messages = Json::array({core::user_message(prompt)})};
  Duration delay = options_.first_delay;
  for (int retry = 1;; ++retry, delay *= 2) {
    try {
      const auto reply = core::create_message(endpoint_for(project_dir), request, {.max_retries = 0, .stop = stop});
      if (!project_id.empty()) usage_.record_sdk_usage(project_id, reply.body(), "", "independent_evaluator");
      return first_block_text(reply);
    } catch (const core::ModelApiError& error) {
      if (retry > MAX_RETRIES || stop.stop_requested()) throw;
      logger.warning("AI 评估 API 错误（{}），{}s 后重试 ({}/{})...", error.kind_name(), delay / 1s, retry,
                     MAX_RETRIES);
      if (!sleep_for(delay, stop)) throw;
    }
  }
}

}  // namespace quorvin::pipeline

#include "agent/runner/errors.h"

#include "base/json_choice.h"
#include "base/text.h"

namespace quorvin::agent {
namespace {

struct ErrorClass {
  const char* type;
  const char* message;
  std::vector<std::string_view> keywords;
};

/// The first that fits decides.
const ErrorClass ERROR_CLASSES[] = {
    {"rate_limit", "模型 API 限流（429），请求频率超出配额", {"429", "rate limit", "rate_limit", "too many requests"}},
    {"insufficient_funds",
     "模型 API 余额不足，请检查账户充值情况",
     {"402", "insufficient", "credit", "balance", "quota exceeded", "billing"}},
    {"invalid_key",
     "模型 API Key 无效或已过期，请检查模型配置",
     {"401", "invalid api key", "invalid x-api-key", "authentication", "unauthorized", "invalid_api_key"}},
    {"upstream_error",
     "模型服务暂时不可用（上游错误），正在重试",
     {"500", "502", "503", "504", "upstream", "overloaded", "service unavailable", "bad gateway"}},
    {"api_error",
     "调用模型 API 时发生网络错误",
     {"api error", "apierror", "api_error", "network", "connection", "timeout"}},
};

}  // namespace

bool CLIAPIError::is_retryable() const {
  return text::is_one_of(error_type, {"api_error", "rate_limit", "upstream_error"});
}

CliNotFound::CliNotFound()
    : std::runtime_error("Claude CLI not found. Please install it first:\n  npm install -g @anthropic-ai/claude-code") {
}

std::optional<CliRefused> refusal_in(std::string_view errors) {
  if (!text::contains(errors, "cannot be used with root/sudo privileges")) return std::nullopt;
  return CliRefused(std::string("The Claude CLI refuses to skip permissions as root: ") + ROOT_ADVICE + ".");
}

CLIAPIError classify_api_error(std::string_view raw) {
  const std::string lowered = text::lower(raw);
  for (const auto& [type, message, keywords] : ERROR_CLASSES) {
    if (text::contains_any(lowered, keywords)) return {type, message};
  }
  return {"api_error", "模型 API 错误: " + text::first(raw, 120)};
}

CLIAPIError error_from_stderr(std::string_view errors, std::string detail) {
  const CLIAPIError classified = classify_api_error(errors);
  const Json report = json::try_parse(text::trim(errors)).value_or(Json());
  if (!report.is_object()) return {classified.error_type, classified.message, std::move(detail)};

  const auto reported = [&](std::string_view key, const std::string& fallback) {
    return json::first_set(report, {key}, json::first_set(json::at(report, "error"), {key}, fallback));
  };
  return {reported("type", classified.error_type), reported("message", text::first(errors, 200)), std::move(detail)};
}

}  // namespace quorvin::agent

#include "core/model_api/messages.h"

#include <algorithm>

#include "core/logging/logger.h"
#include "core/settings/secrets.h"
#include "http/client.h"

namespace quorvin::core {
namespace {

using Kind = ModelApiError::Kind;

constexpr Logger logger("backend.model_api");
constexpr const char* DEFAULT_BASE_URL = "https://api.anthropic.com";
constexpr const char* STOPPED = "已取消";
constexpr Duration LONGEST_DELAY = 8s;
constexpr std::size_t QUOTED_BODY_LENGTH = 2000;

/// The failure of an attempt that another one may well be spared.
struct PassingError : ModelApiError {
  using ModelApiError::ModelApiError;
};

Json to_body(const ModelRequest& request) {
  Json body = {{"model", request.model}, {"max_tokens", request.max_tokens}};
  if (!request.system.empty()) body["system"] = request.system;
  body["messages"] = request.messages;
  if (!request.tools.empty()) body["tools"] = request.tools;
  if (request.temperature) body["temperature"] = *request.temperature;
  return body;
}

ModelReply attempt(const http::ClientRequest& call, std::string_view key, const std::stop_token& stop) try {
  const auto response = http::fetch(call, stop);
  if (auto body = json::try_parse(response.body); response.ok() && body && body->contains("content")) {
    return ModelReply(std::move(*body));
  }
  const int status = response.status;
  const std::string message =
      fmt::format("Error code: {} - {}", status,
                  text::shorten(mask_secret(text::repair_utf8(response.body), key), QUOTED_BODY_LENGTH));
  if (status == 429) throw PassingError(Kind::rate_limit, message);
  if (status == 408 || status == 409 || status >= 500) throw PassingError(Kind::status, message);
  throw ModelApiError(Kind::status, message);
} catch (const http::ClientError& error) {
  if (error.kind() == http::ClientError::Kind::stopped) throw ModelApiError(Kind::stopped, STOPPED);
  throw PassingError(Kind::connection, fmt::format("Connection error: {}", error.what()));
}

}  // namespace

ModelEndpoint ModelEndpoint::of(const ProviderInstance& instance) {
  if (text::is_one_of(instance.type(), {"openai", "gemini"}) && instance.base_url().empty()) return {};
  return {instance.key(), instance.base_url()};
}

std::optional<ModelEndpoint> ModelEndpoint::of_project(const Config& config, const Path& project_dir) {
  const auto instance = get_project_provider(config, project_dir);
  if (!instance) return std::nullopt;
  ModelEndpoint endpoint = of(*instance);
  if (instance->type() == "claude") endpoint.key = instance->token();
  return endpoint.key.empty() ? std::nullopt : std::optional(std::move(endpoint));
}

Json user_message(Json content) {
  return {{"role", "user"}, {"content", std::move(content)}};
}

Json tool_result(std::string_view tool_use_id, std::string_view content) {
  return {{"type", "tool_result"}, {"tool_use_id", tool_use_id}, {"content", content}};
}

std::optional<std::string> ModelReply::text() const {
  for (const Json& block : content()) {
    if (auto said = json::as_text(json::at(block, "text"))) return said;
  }
  return std::nullopt;
}

std::vector<ModelReply::ToolUse> ModelReply::tool_uses() const {
  std::vector<ToolUse> uses;
  for (const Json& block : content()) {
    if (json::text(block, "type") != "tool_use") continue;
    uses.push_back({json::display(block, "id"), json::display(block, "name"), json::at(block, "input")});
  }
  return uses;
}

std::string_view ModelApiError::kind_name() const {
  switch (kind_) {
    case Kind::rate_limit:
      return "RateLimitError";
    case Kind::status:
      return "APIStatusError";
    case Kind::connection:
      return "APIConnectionError";
    case Kind::stopped:
      break;
  }
  return "Stopped";
}

ModelReply create_message(const ModelEndpoint& endpoint, const ModelRequest& request, const ModelCallOptions& options) {
  if (endpoint.key.empty()) throw ModelApiError(Kind::status, NO_API_KEY);
  const std::string base_url = endpoint.base_url.empty() ? DEFAULT_BASE_URL : text::trim_end(endpoint.base_url, "/");
  http::ClientRequest call{.method = "POST",
                           .url = base_url + "/v1/messages",
                           .headers = {{"x-api-key", endpoint.key}, {"anthropic-version", "2023-06-01"}},
                           .timeout = options.timeout};
  call.with_json(to_body(request));

  Duration delay = options.first_delay;
  for (int retry = 1; retry <= options.max_retries; ++retry) {
    try {
      return attempt(call, endpoint.key, options.stop);
    } catch (const PassingError& error) {
      logger.info("{}, retrying in {} ms ({}/{})", error.kind_name(), delay.count(), retry, options.max_retries);
    }
    if (!sleep_for(delay, options.stop)) throw ModelApiError(Kind::stopped, STOPPED);
    delay = std::min(delay * 2, LONGEST_DELAY);
  }
  return attempt(call, endpoint.key, options.stop);
}

}  // namespace quorvin::core

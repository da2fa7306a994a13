#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pricing/tokens.h"
#include "core/providers/instances.h"
#include "os/wait.h"

// The Messages API, for the few calls that go to a model without the coding CLI.
namespace quorvin::core {

inline constexpr const char* NO_API_KEY = "未配置 API Key，请在项目设置中配置 provider";

struct ModelEndpoint {
  /// Without a key where that is another vendor's and the instance has no address: the API's own host must not get it.
  static ModelEndpoint of(const ProviderInstance& instance);
  /// That of the project's provider instance, where a "claude" one prefers its auth_token. None without a key.
  static std::optional<ModelEndpoint> of_project(const Config& config, const Path& project_dir);

  std::string key;
  std::string base_url;  ///< Empty: the API's own.
};

struct ModelRequest {
  std::string model;
  int max_tokens = 0;
  std::string system;             ///< Empty: none.
  Json messages = Json::array();  ///< See user_message().
  Json tools = Json::array();     ///< Each {name, description, input_schema}.
  std::optional<double> temperature;
};

/// `content` is a text, or an array of blocks such as tool_result()s.
Json user_message(Json content);
Json tool_result(std::string_view tool_use_id, std::string_view content);

class ModelReply {
 public:
  struct ToolUse {
    std::string id;
    std::string name;
    Json input;
  };

  explicit ModelReply(Json body) : body_(std::move(body)) {}

  /// As it came; this is what UsageDb::record_sdk_usage takes.
  const Json& body() const { return body_; }
  const Json& content() const { return json::array(body_, "content"); }
  std::string stop_reason() const { return json::display(json::at(body_, "stop_reason")); }
  TokenCounts usage() const { return TokenCounts::from_usage(json::at(body_, "usage")); }

  /// That of the first block that has a text.
  std::optional<std::string> text() const;
  std::vector<ToolUse> tool_uses() const;
  /// The reply as the next message of its conversation.
  Json as_message() const { return {{"role", "assistant"}, {"content", content()}}; }

 private:
  Json body_;
};

/// Its text never holds the key.
class ModelApiError : public std::runtime_error {
 public:
  enum class Kind {
    rate_limit,
    status,      ///< Any other error status, or an answer that is no message.
    connection,  ///< Also a time-out.
    stopped,
  };

  ModelApiError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }
  /// For log lines, such as "RateLimitError".
  std::string_view kind_name() const;

 private:
  Kind kind_;
};

struct ModelCallOptions {
  int max_retries = 2;           ///< After a connection failure and the statuses 408, 409, 429 and 5xx.
  Duration first_delay = 500ms;  ///< Doubles with each retry, up to 8 s.
  Duration timeout = 10min;      ///< Of each attempt.
  std::stop_token stop;
};

/// Blocks until the whole reply has come. Throws ModelApiError; without a key, before anything is sent.
ModelReply create_message(const ModelEndpoint& endpoint, const ModelRequest& request,
                          const ModelCallOptions& options = {});

}  // namespace quorvin::core

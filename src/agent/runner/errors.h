#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvin::agent {

/// A failure of the model API, or of the CLI itself.
struct CLIAPIError : std::runtime_error {
  CLIAPIError(std::string error_type, const std::string& message, std::string detail = "")
      : std::runtime_error(message), error_type(std::move(error_type)), message(message), detail(std::move(detail)) {}

  bool is_retryable() const;

  /// "rate_limit", "insufficient_funds", "invalid_key", "upstream_error", "api_error", "permission_error", or whatever
  /// the CLI reported.
  std::string error_type;
  std::string message;
  std::string detail;
  int retried = 0;  ///< How many retries were made before it was given up.
};

struct CliNotFound : std::runtime_error {
  CliNotFound();
};

/// The CLI would not start as it was told, for a reason that no retry mends. The message says what to do.
struct CliRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// What to do about the CLI's refusal to skip permissions for root.
inline constexpr const char* ROOT_ADVICE =
    "start Quorvin as a normal user, or, on a throw-away machine, with IS_SANDBOX=1";

/// Set when what a CLI that ended said on standard error is such a refusal.
std::optional<CliRefused> refusal_in(std::string_view errors);

/// The type, and a message for the user, going by the keywords in a raw error text.
CLIAPIError classify_api_error(std::string_view raw);

/// What a CLI that failed said on standard error, be it JSON or plain text.
CLIAPIError error_from_stderr(std::string_view errors, std::string detail);

}  // namespace quorvin::agent

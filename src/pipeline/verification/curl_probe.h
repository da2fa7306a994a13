#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace quorvin::pipeline {

/// A request to a project's own service, made with the `curl` program as its user would make it. The URL comes from a
/// model, so one that curl would take for an option is never sent. Each operation throws std::system_error when curl
/// can't be started; a stop request counts as no answer.
struct CurlProbe {
  struct Answer {
    int status = 0;
    std::string body;
    std::optional<std::string> failure;  ///< When there was no answer: what curl said, which may be nothing.
  };

  bool can_be_sent() const { return !url.starts_with('-'); }

  /// The HTTP status; 0 when there is no answer.
  int status(const std::stop_token& stop) const;
  /// Whether there is an answer, with a status below 400.
  bool succeeds(const std::stop_token& stop) const;
  Answer fetch(const std::stop_token& stop) const;

  std::string url;
  std::optional<std::string> method;  ///< None: curl's own choice.
  std::chrono::seconds limit{5};
};

}  // namespace quorvin::pipeline

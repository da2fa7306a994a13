#pragma once

#include <stop_token>

#include "http/client.h"
#include "workspace/hosting/platform.h"

namespace quorvin::workspace {

/// The calls to one hosting platform. Failures throw, with a text that holds no secret.
class PlatformClient {
 public:
  struct Account {
    std::string username;
    std::string avatar_url;
  };

  PlatformClient(HostingPlatform platform, std::stop_token stop)
      : platform_(std::move(platform)), stop_(std::move(stop)) {}

  /// The token endpoint's reply. A refusal is told behind `failure_prefix`.
  Json request_token(const http::Parameters& form, const std::string& failure_prefix) const;

  Account get_user_info(const std::string& access_token) const;
  /// The 50 that were updated last.
  std::vector<HostedRepository> get_repos(const std::string& access_token) const;

 private:
  Json call_api(const std::string& url, const std::string& access_token) const;
  Json send(http::ClientRequest request) const;

  const HostingPlatform platform_;
  const std::stop_token stop_;
};

}  // namespace quorvin::workspace

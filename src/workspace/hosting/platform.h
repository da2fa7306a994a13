#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace quorvin::workspace {

/// Where the public services are.
struct PublicHosts {
  std::string github = "https://github.com";
  std::string github_api = "https://api.github.com";
  std::string gitee = "https://gitee.com";
  std::string gitlab = "https://gitlab.com";
};

struct HostedRepository {
  std::string name;
  std::string clone_url;
  std::string ssh_url;
  bool is_private = false;
  Json description;
};

void to_json(Json& json, const HostedRepository& repository);

/// All that differs between the git hosting platforms.
struct HostingPlatform {
  /// None for an unknown key. A non-empty `gitlab_instance` is the base URL of a self-hosted GitLab.
  static std::optional<HostingPlatform> find(std::string_view key, const PublicHosts& hosts,
                                             std::string_view gitlab_instance);

  /// The host of its repositories, with the port if it has one.
  std::string domain() const;

  std::string name;
  std::string authorize_url;
  std::string token_url;
  std::string user_url;
  std::string repos_url;
  std::string scope;
  std::string username_field;
  HostedRepository (*read_repository)(const Json& listed);
  bool token_in_query = false;      ///< Otherwise the API takes it as a bearer token.
  bool git_wants_username = false;  ///< Beside the token; otherwise git logs in as "oauth2".
};

}  // namespace quorvin::workspace

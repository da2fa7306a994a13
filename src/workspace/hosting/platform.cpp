#include "workspace/hosting/platform.h"

#include "base/regex.h"
#include "base/text.h"

namespace quorvin::workspace {
namespace {

constexpr const char* USER_REPOS = "/user/repos?sort=updated&per_page=50";

HostedRepository read_github_repository(const Json& listed) {
  return {.name = json::text(listed, "full_name"),
          .clone_url = json::text(listed, "clone_url"),
          .ssh_url = json::text(listed, "ssh_url"),
          .is_private = json::is_set(listed, "private"),
          .description = json::value_or(listed, "description", "")};
}

HostedRepository read_gitee_repository(const Json& listed) {
  HostedRepository repository = read_github_repository(listed);
  repository.clone_url = json::text(listed, "html_url") + ".git";
  return repository;
}

HostedRepository read_gitlab_repository(const Json& listed) {
  return {.name = json::text(listed, "path_with_namespace"),
          .clone_url = json::text(listed, "http_url_to_repo"),
          .ssh_url = json::text(listed, "ssh_url_to_repo"),
          .is_private = json::text(listed, "visibility") == "private",
          .description = json::value_or(listed, "description", "")};
}

HostingPlatform github(const std::string& web, const std::string& api) {
  return {.name = "GitHub",
          .authorize_url = web + "/login/oauth/authorize",
          .token_url = web + "/login/oauth/access_token",
          .user_url = api + "/user",
          .repos_url = api + USER_REPOS,
          .scope = "repo",
          .username_field = "login",
          .read_repository = read_github_repository};
}

HostingPlatform gitee(const std::string& web) {
  return {.name = "Gitee",
          .authorize_url = web + "/oauth/authorize",
          .token_url = web + "/oauth/token",
          .user_url = web + "/api/v5/user",
          .repos_url = web + "/api/v5" + USER_REPOS,
          .scope = "projects push_code",
          .username_field = "login",
          .read_repository = read_gitee_repository,
          .token_in_query = true,
          .git_wants_username = true};
}

HostingPlatform gitlab(const std::string& instance) {
  return {.name = "GitLab",
          .authorize_url = instance + "/oauth/authorize",
          .token_url = instance + "/oauth/token",
          .user_url = instance + "/api/v4/user",
          .repos_url = instance + "/api/v4/projects?membership=true&order_by=updated_at&per_page=50",
          .scope = "api read_repository write_repository",
          .username_field = "username",
          .read_repository = read_gitlab_repository};
}

}  // namespace

void to_json(Json& json, const HostedRepository& repository) {
  json = {{"name", repository.name},
          {"clone_url", repository.clone_url},
          {"ssh_url", repository.ssh_url},
          {"private", repository.is_private},
          {"description", repository.description}};
}

std::optional<HostingPlatform> HostingPlatform::find(std::string_view key, const PublicHosts& hosts,
                                                     std::string_view gitlab_instance) {
  if (key == "github") return github(hosts.github, hosts.github_api);
  if (key == "gitee") return gitee(hosts.gitee);
  if (key != "gitlab") return std::nullopt;
  const std::string instance = text::trim_end(gitlab_instance, "/");
  return gitlab(instance.empty() ? hosts.gitlab : instance);
}

std::string HostingPlatform::domain() const {
  static const Regex HOST(R"(://(?:[^/]*@)?([^/]+))");
  const auto found = HOST.search(authorize_url);
  return found ? (*found)[1] : "";
}

}  // namespace quorvin::workspace

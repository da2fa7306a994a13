#include "api/git.h"

#include "api/project_lookup.h"
#include "workspace/git/queries.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr std::int64_t DEFAULT_LOG_COUNT = 30;

Json ok_or_error(const workspace::GitOutcome& outcome) {
  if (outcome.ok) return {{"ok", true}};
  return {{"ok", false}, {"error", outcome.text}};
}

}  // namespace

void mount_git(http::RouteGroup router, const core::ProjectRegistry& registry, const workspace::GitService& git) {
  const auto folder = [&registry](const Request& request) {
    return require_project(registry, request, ErrorShape::error_field).path;
  };

  router.get("/{project_id}/git-status",
             [&git, folder](const Request& request) { return git.get_git_status(folder(request)); });

  router.get("/{project_id}/git-pre-push-check",
             [&git, folder](const Request& request) { return git.check_pre_push(folder(request)); });

  router.post("/{project_id}/git-push", [&git, folder](const Request& request) {
    const http::Fields body = request.json();
    const auto remote_url = body.optional<std::string>("remote_url").value_or("");
    const auto branch = body.optional<std::string>("branch").value_or("main");
    return git.push_to_remote(folder(request), remote_url, branch, request.stop);
  });

  router.post("/{project_id}/git-pull", [&git, folder](const Request& request) {
    const http::Fields body = request.json();
    const auto remote = body.optional<std::string>("remote").value_or("origin");
    const auto branch = body.optional<std::string>("branch").value_or("");
    return git.pull_from_remote(folder(request), remote, branch, request.stop);
  });

  router.get("/{project_id}/git-diff",
             [folder](const Request& request) { return workspace::git_diff_structured(folder(request)); });

  router.get("/{project_id}/git-log", [folder](const Request& request) {
    const auto count = request.query<std::int64_t>("count").value_or(DEFAULT_LOG_COUNT);
    return workspace::git_log_structured(folder(request), count);
  });

  router.post("/{project_id}/git-commit", [folder](const Request& request) {
    const auto message = request.json().required<std::string>("message");
    return Json{{"result", workspace::git_commit(folder(request), message).text}};
  });

  router.post("/{project_id}/git-add", [folder](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_add_file(folder(request), path));
  });

  router.post("/{project_id}/git-add-all",
              [folder](const Request& request) { return ok_or_error(workspace::git_add_all(folder(request))); });

  router.post("/{project_id}/git-unstage", [folder](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_unstage_file(folder(request), path));
  });

  router.post("/{project_id}/git-unstage-all", [folder](const Request& request) {
    return ok_or_error(workspace::git_unstage_all(folder(request), request.stop));
  });

  router.post("/{project_id}/git-discard", [folder](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_discard_file(folder(request), path, request.stop));
  });

  router.post("/{project_id}/git-discard-all", [folder](const Request& request) {
    return ok_or_error(workspace::git_discard_all(folder(request), request.stop));
  });
}

}  // namespace quorvin::api

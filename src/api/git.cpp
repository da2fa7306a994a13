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

/// An unknown project is a 404 with an `error` field.
Path folder_of(const core::ProjectRegistry& registry, const Request& request) {
  return require_project(registry, request, ErrorShape::error_field).path;
}

/// The state of the work tree, and the exchange with a remote.
void mount_status_and_remotes(http::RouteGroup& router, const core::ProjectRegistry& registry,
                              const workspace::GitService& git) {
  router.get("/{project_id}/git-status",
             [&git, &registry](const Request& request) { return git.get_git_status(folder_of(registry, request)); });

  router.get("/{project_id}/git-pre-push-check",
             [&git, &registry](const Request& request) { return git.check_pre_push(folder_of(registry, request)); });

  router.post("/{project_id}/git-push", [&git, &registry](const Request& request) {
    const http::Fields body = request.json();
    const auto remote_url = body.optional<std::string>("remote_url").value_or("");
    const auto branch = body.optional<std::string>("branch").value_or("main");
    return git.push_to_remote(folder_of(registry, request), remote_url, branch, request.stop);
  });

  router.post("/{project_id}/git-pull", [&git, &registry](const Request& request) {
    const http::Fields body = request.json();
    const auto remote = body.optional<std::string>("remote").value_or("origin");
    const auto branch = body.optional<std::string>("branch").value_or("");
    return git.pull_from_remote(folder_of(registry, request), remote, branch, request.stop);
  });
}

/// The history, the index and the changes in the work tree.
void mount_history_and_index(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/git-diff", [&registry](const Request& request) {
    return workspace::git_diff_structured(folder_of(registry, request));
  });

  router.get("/{project_id}/git-log", [&registry](const Request& request) {
    const auto count = request.query<std::int64_t>("count").value_or(DEFAULT_LOG_COUNT);
    return workspace::git_log_structured(folder_of(registry, request), count);
  });

  router.post("/{project_id}/git-commit", [&registry](const Request& request) {
    const auto message = request.json().required<std::string>("message");
    return Json{{"result", workspace::git_commit(folder_of(registry, request), message).text}};
  });

  router.post("/{project_id}/git-add", [&registry](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_add_file(folder_of(registry, request), path));
  });

  router.post("/{project_id}/git-add-all", [&registry](const Request& request) {
    return ok_or_error(workspace::git_add_all(folder_of(registry, request)));
  });

  router.post("/{project_id}/git-unstage", [&registry](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_unstage_file(folder_of(registry, request), path));
  });

  router.post("/{project_id}/git-unstage-all", [&registry](const Request& request) {
    return ok_or_error(workspace::git_unstage_all(folder_of(registry, request), request.stop));
  });

  router.post("/{project_id}/git-discard", [&registry](const Request& request) {
    const auto path = request.json().required<std::string>("path");
    return ok_or_error(workspace::git_discard_file(folder_of(registry, request), path, request.stop));
  });

  router.post("/{project_id}/git-discard-all", [&registry](const Request& request) {
    return ok_or_error(workspace::git_discard_all(folder_of(registry, request), request.stop));
  });
}

}  // namespace

void mount_git(http::RouteGroup router, const core::ProjectRegistry& registry, const workspace::GitService& git) {
  mount_status_and_remotes(router, registry, git);
  mount_history_and_index(router, registry);
}

}  // namespace quorvin::api

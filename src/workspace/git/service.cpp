#include "workspace/git/service.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "workspace/git/queries.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.git_service");

constexpr const char* ORIGIN = "origin";
constexpr const char* NOT_INITIALISED = "该项目尚未初始化 Git 仓库";
constexpr const char* NOT_A_REPOSITORY = "该项目不是 Git 仓库";

Json failure(std::string_view error, std::string_view guide = "") {
  Json reply = {{"success", false}, {"error", error}};
  if (!guide.empty()) reply["guide"] = guide;
  return reply;
}

std::optional<Json> as_authentication_failure(const GitOutcome& outcome) {
  if (!text::contains_any(text::lower(outcome.text), {"authentication failed", "permission denied"})) return {};
  return failure("认证失败", "请检查 Git 凭据配置，或在设置页连接 Git 平台账号");
}

Json push_failure(const GitOutcome& outcome) {
  const bool rejected = text::contains(text::lower(outcome.text), "rejected");
  return as_authentication_failure(outcome).value_or(
      rejected ? failure("推送被拒绝", "可能是远程分支有新的提交，请先执行 git pull") : failure(outcome.text));
}

}  // namespace

Json GitService::get_git_status(const Path& project_dir) const {
  if (!is_git_repo(project_dir)) {
    return {{"is_git_repo", false}, {"message", NOT_INITIALISED}, {"guide", "可以在项目目录下执行: git init"}};
  }
  const std::vector<Remote> remotes = get_remotes(project_dir);
  return {{"is_git_repo", true},
          {"current_branch", get_current_branch(project_dir)},
          {"remotes", remotes},
          {"has_uncommitted_changes", has_uncommitted_changes(project_dir)},
          {"last_commit", get_last_commit(project_dir)},
          {"oauth_connection", first_connection(remotes)}};
}

Json GitService::check_pre_push(const Path& project_dir) const {
  const auto refuse = [](const char* error) { return Json{{"ok", false}, {"error", error}}; };
  if (!is_git_repo(project_dir)) return refuse(NOT_INITIALISED);
  if (has_uncommitted_changes(project_dir)) return refuse("存在未提交的更改，请先提交后再推送");
  const std::vector<Remote> remotes = get_remotes(project_dir);
  if (remotes.empty()) return refuse("未配置远程仓库，请先添加 remote");
  return {{"ok", true}, {"remotes", remotes}};
}

Json GitService::push_to_remote(const Path& project_dir, const std::string& remote_url, const std::string& branch,
                                const std::stop_token& stop) const {
  if (is_unsafe_remote(remote_url) || is_unsafe_branch(branch)) return failure("非法名称");
  if (!is_git_repo(project_dir)) return failure(NOT_A_REPOSITORY, "请先在项目目录下执行: git init");

  const bool has_origin = !get_remote_url(project_dir, ORIGIN).empty();
  if (!remote_url.empty()) {
    const GitOutcome written = (has_origin ? set_remote_url : add_remote)(project_dir, ORIGIN, remote_url);
    if (!written.ok) return failure((has_origin ? "更新 remote 失败: " : "添加 remote 失败: ") + written.text);
  } else if (!has_origin) {
    return failure("未配置远程仓库", "请提供 remote_url 参数，或先在项目目录下执行: git remote add origin <url>");
  }

  const Transfer transfer = prepare(project_dir, {ORIGIN, get_remote_url(project_dir, ORIGIN)}, branch, "推送");
  const GitOutcome pushed = git_push(project_dir, transfer, stop);
  if (!pushed.ok) return push_failure(pushed);
  return {{"success", true}, {"message", "推送成功"}, {"branch", transfer.branch}, {"remote_url", transfer.remote.url}};
}

Json GitService::pull_from_remote(const Path& project_dir, const std::string& remote, const std::string& branch,
                                  const std::stop_token& stop) const {
  if (is_unsafe_remote(remote) || is_unsafe_branch(branch)) return failure("非法名称");
  if (!is_git_repo(project_dir)) return failure(NOT_A_REPOSITORY);
  const std::string url = get_remote_url(project_dir, remote);
  if (url.empty()) return failure("远程仓库 " + remote + " 不存在");

  const Transfer transfer = prepare(project_dir, {remote, url}, branch, "拉取");
  const GitOutcome pulled = git_pull(project_dir, transfer, stop);
  if (!pulled.ok) return as_authentication_failure(pulled).value_or(failure(pulled.text));
  return {{"success", true}, {"message", pulled.text}, {"branch", transfer.branch}};
}

Json GitService::first_connection(const std::vector<Remote>& remotes) const {
  for (const Remote& remote : remotes) {
    if (const auto connection = accounts_.get_connection_for_url(remote.url)) return connection->identity();
  }
  return nullptr;
}

Transfer GitService::prepare(const Path& project_dir, Remote remote, const std::string& branch,
                             std::string_view verb) const {
  Transfer transfer{.remote = std::move(remote), .branch = branch.empty() ? get_current_branch(project_dir) : branch};
  const auto connection = accounts_.get_connection_for_url(transfer.remote.url);
  if (connection && !connection->access_token.empty()) {
    logger.info("使用 {} OAuth ({}) {}", connection->platform, connection->username, verb);
    transfer.credential = {accounts_.git_username(*connection), connection->access_token};
  }
  return transfer;
}

}  // namespace quorvin::workspace

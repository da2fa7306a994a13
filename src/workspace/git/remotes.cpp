#include "workspace/git/remotes.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/settings/secrets.h"
#include "workspace/git/command.h"
#include "workspace/git/remote_url.h"
#include "workspace/git/repository.h"

namespace quorvin::workspace {
namespace {

using git::logger;

constexpr Duration TRANSFER_TIMEOUT = 120s;

struct Direction {
  const char* command;
  const char* success;  ///< Takes the remote and the branch.
  const char* failure_prefix;
  const char* timeout;
};

constexpr Direction PUSH{"push", "成功推送到 {}/{}", "推送失败: ", "推送超时"};
constexpr Direction PULL{"pull", "成功从 {}/{} 拉取", "拉取失败: ", "拉取超时"};

void write_remote_url(const Path& project_dir, const std::string& name, const std::string& url) {
  const git::Repository repository = git::open_repository(project_dir);
  git::check(git_config_set_string(git::local_config(repository), ("remote." + name + ".url").c_str(), url.c_str()));
}

/// Has git take the credential from its environment, and for this origin alone, wherever it may be redirected. The
/// user's own helpers are switched off, as they would store it.
os::Environment credential_variables(const RemoteUrl& url, const GitCredential& credential) {
  constexpr const char* HELPER =
      R"(!f() { [ "$1" != get ] || printf 'username=%s\npassword=%s\n' "$QUORVIN_GIT_USER" "$QUORVIN_GIT_TOKEN"; }; f)";
  os::Environment variables{{"QUORVIN_GIT_USER", credential.username}, {"QUORVIN_GIT_TOKEN", credential.token}};
  std::int64_t count = text::parse_integer(os::get_env("GIT_CONFIG_COUNT").value_or("")).value_or(0);
  const auto configure = [&](const std::string& key, const char* value) {
    variables[fmt::format("GIT_CONFIG_KEY_{}", count)] = key;
    variables[fmt::format("GIT_CONFIG_VALUE_{}", count)] = value;
    variables["GIT_CONFIG_COUNT"] = std::to_string(++count);
  };
  configure("credential.helper", "");
  configure("credential." + url.origin() + ".helper", HELPER);
  return variables;
}

os::RunResult run_transfer(const Path& project_dir, const char* command, const Transfer& transfer,
                           const std::stop_token& stop) {
  std::string target = transfer.remote.name;
  os::Environment variables;
  if (transfer.credential) {
    const RemoteUrl url(transfer.remote.url);
    target = url.is_http() ? url.without_user() : transfer.remote.url;
    if (url.is_http()) variables = credential_variables(url, *transfer.credential);
  }
  // These may also come from the repository, which someone else may have prepared.
  if (is_unsafe_remote(target) || is_unsafe_branch(transfer.branch)) throw std::runtime_error("非法名称");
  return run_git(project_dir, {command, target, transfer.branch}, {.timeout = TRANSFER_TIMEOUT, .stop = stop},
                 variables);
}

/// By the command and never the library, whose transfers can be neither timed out nor stopped.
GitOutcome exchange(const Path& project_dir, const Direction& direction, const Transfer& transfer,
                    const std::stop_token& stop) {
  try {
    const os::RunResult result = run_transfer(project_dir, direction.command, transfer, stop);
    if (result.ok()) return {true, fmt::format(fmt::runtime(direction.success), transfer.remote.name, transfer.branch)};
    if (result.timed_out()) {
      logger.warning("{}: {}", direction.timeout, project_dir);
      return {false, direction.timeout};
    }
    std::string output = text::trim(text::is_blank(result.errors) ? result.output : result.errors);
    if (transfer.credential) output = text::replace_all(output, transfer.credential->token, core::SECRET_MASK);
    logger.error("{}{}", direction.failure_prefix, output);
    return {false, direction.failure_prefix + output};
  } catch (const std::exception& error) {
    logger.exception(error, "{}{}", direction.failure_prefix, project_dir);
    return {false, fmt::format("{}{}", direction.failure_prefix, error.what())};
  }
}

}  // namespace

void to_json(Json& json, const Remote& remote) {
  json = {{"name", remote.name}, {"url", remote.url}};
}

std::vector<Remote> get_remotes(const Path& project_dir) {
  const auto collect = [](const git_config_entry* entry, void* payload) {
    // Matched here, because libgit2 1.5 leaks memory for each key that a pattern given to it doesn't match.
    static const Regex REMOTE_URL(R"(remote\.(.+)\.url)");
    const auto key = REMOTE_URL.match(entry->name);
    if (!key) return 0;
    const Remote remote{(*key)[1], entry->value ? entry->value : ""};
    auto& remotes = *static_cast<std::vector<Remote>*>(payload);
    if (std::ranges::count(remotes, remote.name, &Remote::name) == 0) remotes.push_back(remote);
    return 0;
  };
  try {
    const git::Repository repository = git::open_repository(project_dir);
    std::vector<Remote> remotes;
    git::check(git_config_foreach(git::local_config(repository), collect, &remotes));
    return remotes;
  } catch (const std::runtime_error& error) {
    logger.debug("获取远程仓库失败: {}", error.what());
    return {};
  }
}

std::string get_remote_url(const Path& project_dir, std::string_view name) {
  const std::vector<Remote> remotes = get_remotes(project_dir);
  const auto found = std::ranges::find(remotes, name, &Remote::name);
  return found == remotes.end() ? "" : found->url;
}

GitOutcome add_remote(const Path& project_dir, const std::string& name, const std::string& url) {
  return git::attempt("添加远程仓库失败: ", project_dir, [&] {
    write_remote_url(project_dir, name, url);
    return "已添加远程仓库 " + name;
  });
}

GitOutcome set_remote_url(const Path& project_dir, const std::string& name, const std::string& url) {
  return git::attempt("更新远程仓库 URL 失败: ", project_dir, [&] {
    write_remote_url(project_dir, name, url);
    return "已更新远程仓库 " + name + " 的 URL";
  });
}

bool is_unsafe_remote(std::string_view name_or_url) {
  return name_or_url.starts_with('-');
}

bool is_unsafe_branch(std::string_view branch) {
  return branch.starts_with('-') || branch.starts_with('+') || text::contains(branch, ":");
}

GitOutcome git_push(const Path& project_dir, const Transfer& transfer, const std::stop_token& stop) {
  return exchange(project_dir, PUSH, transfer, stop);
}

GitOutcome git_pull(const Path& project_dir, const Transfer& transfer, const std::stop_token& stop) {
  return exchange(project_dir, PULL, transfer, stop);
}

}  // namespace quorvin::workspace

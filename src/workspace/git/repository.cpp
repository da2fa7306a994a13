#include "workspace/git/repository.h"

#include "base/text.h"

namespace quorvin::workspace::git {
namespace {

/// Setting the library up reads all trusted certificates, which the server's start need not wait for.
void initialise_library() {
  static const int status = git_libgit2_init();
  check(status);
}

}  // namespace

void check(int status) {
  if (status >= 0) return;
  const git_error* error = git_error_last();
  throw std::runtime_error(error ? text::repair_utf8(error->message) : fmt::format("libgit2 error {}", status));
}

Repository create_repository(const Path& project_dir) {
  initialise_library();
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_NO_REINIT;
  options.initial_head = "main";
  return Repository(git_repository_init_ext, to_utf8(project_dir).c_str(), &options);
}

void require_repository(const Path& project_dir) {
  if (!is_git_repo(project_dir)) throw std::runtime_error(fmt::format("目录 {} 不是一个 Git 仓库", project_dir));
}

Repository open_repository(const Path& project_dir) {
  require_repository(project_dir);
  initialise_library();
  return Repository(git_repository_open_ext, to_utf8(project_dir).c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
}

Config local_config(const Repository& repository) {
  return Config(git_config_open_level, Config(git_repository_config, repository), GIT_CONFIG_LEVEL_LOCAL);
}

Commit head_commit(const Repository& repository) {
  if (git_repository_head_unborn(repository) == 1) return {};
  return Commit(git_commit_lookup, repository, git_reference_target(Reference(git_repository_head, repository)));
}

std::string short_hash(const git_oid& id) {
  constexpr std::size_t DIGITS = 8;
  return {git_oid_tostr_s(&id), DIGITS};
}

}  // namespace quorvin::workspace::git

#pragma once

#include <git2.h>

#include <memory>
#include <string>

#include "core/logging/logger.h"
#include "workspace/git/operations.h"

// libgit2 with ownership and exceptions, for the files of this folder.
namespace quorvin::workspace::git {

inline constexpr core::Logger logger("backend.utils.git_ops");

/// Throws the library's last error for a negative status.
void check(int status);

/// Owns one object of the library.
template <class Object, void (*release)(Object*)>
class Handle {
 public:
  Handle() = default;

  /// Calls a function of the library that delivers an object through its first parameter.
  template <class... Parameters, class... Args>
  explicit Handle(int (*make)(Object**, Parameters...), Args&&... args) {
    Object* made = nullptr;
    check(make(&made, args...));
    object_.reset(made);
  }

  operator Object*() const { return object_.get(); }

 private:
  std::unique_ptr<Object, decltype(release)> object_{nullptr, release};
};

using Commit = Handle<::git_commit, git_commit_free>;
using Config = Handle<git_config, git_config_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Index = Handle<git_index, git_index_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Repository = Handle<git_repository, git_repository_free>;
using Signature = Handle<git_signature, git_signature_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Tree = Handle<git_tree, git_tree_free>;
using Walk = Handle<git_revwalk, git_revwalk_free>;

Repository create_repository(const Path& project_dir);

/// These two throw for a folder that is no repository itself.
void require_repository(const Path& project_dir);
Repository open_repository(const Path& project_dir);

/// The repository's own configuration, without the user's and the system's.
Config local_config(const Repository& repository);

/// Null before the first commit.
Commit head_commit(const Repository& repository);

std::string short_hash(const git_oid& id);

/// The text that `operation` returns, or what it throws behind `failure_prefix`.
GitOutcome attempt(const std::string& failure_prefix, const Path& subject, const auto& operation) {
  try {
    return {true, operation()};
  } catch (const std::exception& error) {
    logger.exception(error, "{}{}", failure_prefix.empty() ? "Git 操作失败: " : failure_prefix, subject);
    return {false, failure_prefix + error.what()};
  }
}

}  // namespace quorvin::workspace::git

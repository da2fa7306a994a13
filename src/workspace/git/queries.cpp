#include "workspace/git/queries.h"

#include "base/text.h"
#include "base/time.h"
#include "workspace/git/repository.h"

namespace quorvin::workspace {
namespace {

using git::logger;

/// In the order in which they are listed.
constexpr struct {
  const char* status;
  unsigned staged;
  unsigned unstaged;
} CHANGE_KINDS[] = {
    {"added", GIT_STATUS_INDEX_NEW, 0},
    {"modified", GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE,
     GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_CONFLICTED},
    {"deleted", GIT_STATUS_INDEX_DELETED, GIT_STATUS_WT_DELETED},
};

struct Change {
  std::string path;
  unsigned flags;
};

std::vector<Change> read_changes(const Path& project_dir) {
  const git::Repository repository = git::open_repository(project_dir);
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  const git::StatusList list(git_status_list_new, repository, &options);

  std::vector<Change> changes;
  for (std::size_t i = 0; i < git_status_list_entrycount(list); ++i) {
    const git_status_entry& entry = *git_status_byindex(list, i);
    const git_diff_delta& delta = entry.head_to_index ? *entry.head_to_index : *entry.index_to_workdir;
    changes.push_back({text::repair_utf8(delta.new_file.path), entry.status});
  }
  return changes;
}

Json by_kind(const std::vector<Change>& changes) {
  Json staged = Json::array(), unstaged = Json::array(), untracked = Json::array();
  for (const auto& kind : CHANGE_KINDS) {
    for (const auto& [path, flags] : changes) {
      if (flags & kind.staged) staged.push_back({{"path", path}, {"status", kind.status}});
      if (flags & kind.unstaged) unstaged.push_back({{"path", path}, {"status", kind.status}});
    }
  }
  for (const auto& [path, flags] : changes) {
    if (flags & GIT_STATUS_WT_NEW) untracked.push_back(path);
  }
  return {{"staged", staged}, {"unstaged", unstaged}, {"untracked", untracked}};
}

std::string message_of(const git::Commit& commit) {
  return text::trim(text::repair_utf8(git_commit_message(commit)));
}

Json history_entry(const git::Commit& commit) {
  const TimePoint committed = time::from_epoch_seconds(static_cast<double>(git_commit_time(commit)));
  return {{"hash", git::short_hash(*git_commit_id(commit))},
          {"message", text::split(message_of(commit), "\n").front()},
          {"author", git_commit_author(commit)->name},
          {"time", time::utc("%m-%d %H:%M", committed)}};
}

}  // namespace

Json git_diff_structured(const Path& project_dir) {
  try {
    return by_kind(read_changes(project_dir));
  } catch (const std::runtime_error& error) {
    logger.debug("获取变更列表失败: {}", error.what());
    Json failure = {{"error", error.what()}};
    failure.update(by_kind({}));
    return failure;
  }
}

bool has_uncommitted_changes(const Path& project_dir) {
  try {
    return !read_changes(project_dir).empty();
  } catch (const std::runtime_error& error) {
    logger.debug("检查未提交的更改失败: {}", error.what());
    return false;
  }
}

Json git_log_structured(const Path& project_dir, std::int64_t count) {
  try {
    const git::Repository repository = git::open_repository(project_dir);
    const git::Walk walk(git_revwalk_new, repository);
    git::check(git_revwalk_push_head(walk));
    Json commits = Json::array();
    for (git_oid id; std::ssize(commits) < count && git_revwalk_next(&id, walk) == 0;) {
      commits.push_back(history_entry(git::Commit(git_commit_lookup, repository, &id)));
    }
    return {{"commits", commits}};
  } catch (const std::runtime_error& error) {
    logger.debug("获取提交历史失败: {}", error.what());
    return {{"error", error.what()}, {"commits", Json::array()}};
  }
}

Json get_last_commit(const Path& project_dir) {
  try {
    const git::Repository repository = git::open_repository(project_dir);
    const git::Commit commit = git::head_commit(repository);
    if (!commit) return nullptr;
    const git_signature& author = *git_commit_author(commit);
    return {{"hash", git::short_hash(*git_commit_id(commit))},
            {"author", fmt::format("{} <{}>", author.name, author.email)},
            {"message", message_of(commit)}};
  } catch (const std::runtime_error& error) {
    logger.debug("获取最近提交失败: {}", error.what());
    return nullptr;
  }
}

std::string get_current_branch(const Path& project_dir) {
  try {
    const git::Repository repository = git::open_repository(project_dir);
    return text::repair_utf8(git_reference_shorthand(git::Reference(git_repository_head, repository)));
  } catch (const std::runtime_error& error) {
    logger.debug("获取当前分支失败: {}", error.what());
    return "unknown";
  }
}

}  // namespace quorvin::workspace

#include "workspace/git/staging_area.h"

#include "base/store.h"
#include "base/text.h"

namespace quorvin::workspace::git {
namespace {

constexpr const char* AGENT_NAME = "Quorvin Agent";
constexpr const char* AGENT_EMAIL = "agent@quorvin.local";
constexpr int MAX_ADD_TRIES = 3;

bool covers(const std::string& name, std::string_view entry) {
  return name == "." || entry == name || entry.starts_with(name + "/");
}

/// Selected here and not by a pathspec, which the library would read as a pattern.
std::vector<const git_diff_delta*> changes_under(const std::string& name, const Diff& diff) {
  std::vector<const git_diff_delta*> changes;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
    const git_diff_delta* change = git_diff_get_delta(diff, i);
    if (covers(name, change->old_file.path)) changes.push_back(change);
  }
  return changes;
}

bool is_repository_without_commit(const Path& path) {
  if (std::error_code ignored; fs::is_symlink(path, ignored) || !files::exists(path / ".git")) return false;
  try {
    return !head_commit(open_repository(path));
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

StagingArea::StagingArea(const Path& project_dir)
    : project_dir_(project_dir),
      turn_(lock_file(project_dir / ".git/index")),
      repository_(open_repository(project_dir)),
      index_(git_repository_index, repository_) {}

void StagingArea::stage(const std::string& path) {
  const std::string name = entry_name(path);
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  const Diff unstaged(git_diff_index_to_workdir, repository_, index_, &options);

  const auto changes = changes_under(name, unstaged);
  if (changes.empty() && !files::exists(project_dir_ / to_path(name))) throw std::runtime_error("文件不存在: " + path);
  for (const git_diff_delta* change : changes) {
    const std::string entry = text::trim_end(change->new_file.path, "/");
    if (change->status == GIT_DELTA_DELETED || !add(entry)) check(git_index_remove_bypath(index_, entry.c_str()));
  }
  check(git_index_write(index_));
}

void StagingArea::unstage(const std::string& path) {
  const std::string name = entry_name(path);
  const Commit head = head_commit(repository_);
  const Tree tree = head ? Tree(git_commit_tree, head) : Tree();
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  const Diff staged(git_diff_tree_to_index, repository_, tree, index_, &options);

  for (const git_diff_delta* change : changes_under(name, staged)) {
    const git_diff_file& committed = change->old_file;
    check(git_index_remove_bypath(index_, committed.path));
    if (!(committed.flags & GIT_DIFF_FLAG_EXISTS)) continue;
    // Without the working copy's size and times, by which it would pass for unchanged.
    const git_index_entry entry{.mode = committed.mode, .id = committed.id, .path = committed.path};
    check(git_index_add(index_, &entry));
  }
  check(git_index_write(index_));
}

std::string StagingArea::commit(const std::string& message) {
  git_oid tree_id;
  check(git_index_write_tree(&tree_id, index_));
  const Tree tree(git_tree_lookup, repository_, &tree_id);
  const Signature agent(git_signature_now, AGENT_NAME, AGENT_EMAIL);
  const std::vector<Commit> parents = next_parents();
  std::vector<const ::git_commit*> borrowed(parents.begin(), parents.end());

  git_oid id;
  check(git_commit_create(&id, repository_, "HEAD", agent, agent, nullptr, message.c_str(), tree, borrowed.size(),
                          borrowed.data()));
  if (git_repository_state(repository_) == GIT_REPOSITORY_STATE_MERGE) check(git_repository_state_cleanup(repository_));
  return short_hash(id);
}

/// Agents write while we stage. So a file that changed under the reading gets another try, and it is no failure when
/// there is nothing to add (false): a temporary file that is gone, or a nested repository without a commit.
bool StagingArea::add(const std::string& entry) {
  // Told apart beforehand, because libgit2 1.5 leaks memory when it fails on one.
  if (is_repository_without_commit(project_dir_ / to_path(entry))) return false;
  for (int tries = 1;; ++tries) {
    const int status = git_index_add_bypath(index_, entry.c_str());
    if (status == 0) return true;
    if (!files::is_file(project_dir_ / to_path(entry))) return false;
    if (tries == MAX_ADD_TRIES) check(status);
  }
}

/// Links are not resolved: it is the link that is staged.
std::string StagingArea::entry_name(const std::string& path) const {
  const Path root = fs::absolute(project_dir_).lexically_normal();
  std::string name = text::trim_end(files::relative_name((root / to_path(path)).lexically_normal(), root), "/");
  if (path.empty() || name.empty() || covers("..", name)) throw std::runtime_error("非法路径");
  return name;
}

std::vector<Commit> StagingArea::next_parents() const {
  std::vector<Commit> parents;
  if (Commit head = head_commit(repository_)) parents.push_back(std::move(head));
  for (const auto& line : text::lines(files::try_read_text(project_dir_ / ".git/MERGE_HEAD").value_or(""))) {
    git_oid merged;
    check(git_oid_fromstrp(&merged, line.c_str()));
    parents.emplace_back(git_commit_lookup, repository_, &merged);
  }
  return parents;
}

}  // namespace quorvin::workspace::git

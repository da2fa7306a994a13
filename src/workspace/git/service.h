#pragma once

#include "workspace/git/remotes.h"
#include "workspace/hosting/accounts.h"

namespace quorvin::workspace {

/// A repository's state, and push and pull with the connected hosting accounts. The results are the client's replies.
class GitService {
 public:
  explicit GitService(const HostingAccounts& accounts) : accounts_(accounts) {}

  Json get_git_status(const Path& project_dir) const;
  Json check_pre_push(const Path& project_dir) const;

  /// Pushes to origin; a `remote_url` becomes origin's first. In both, an empty `branch` is the current one.
  Json push_to_remote(const Path& project_dir, const std::string& remote_url, const std::string& branch,
                      const std::stop_token& stop) const;
  Json pull_from_remote(const Path& project_dir, const std::string& remote, const std::string& branch,
                        const std::stop_token& stop) const;

 private:
  Json first_connection(const std::vector<Remote>& remotes) const;
  Transfer prepare(const Path& project_dir, Remote remote, const std::string& branch, std::string_view verb) const;

  const HostingAccounts& accounts_;
};

}  // namespace quorvin::workspace

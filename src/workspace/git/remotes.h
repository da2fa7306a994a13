#pragma once

#include "base/json.h"
#include "workspace/git/operations.h"

// A repository's remotes, and the exchange with them. Nothing here throws.
namespace quorvin::workspace {

struct Remote {
  std::string name;
  std::string url;
};

void to_json(Json& json, const Remote& remote);

/// In the order of the repository's configuration.
std::vector<Remote> get_remotes(const Path& project_dir);
/// Empty when there is no such remote.
std::string get_remote_url(const Path& project_dir, std::string_view name);

GitOutcome add_remote(const Path& project_dir, const std::string& name, const std::string& url);
GitOutcome set_remote_url(const Path& project_dir, const std::string& name, const std::string& url);

struct GitCredential {
  std::string username;
  std::string token;
};

struct Transfer {
  Remote remote;
  std::string branch;
  /// For an HTTP remote, in place of whatever git itself would use.
  std::optional<GitCredential> credential;
};

/// Whether git would read the value as more than a name: as an option, or a branch as an order to force or to delete.
bool is_unsafe_remote(std::string_view name_or_url);
bool is_unsafe_branch(std::string_view branch);

GitOutcome git_push(const Path& project_dir, const Transfer& transfer, const std::stop_token& stop);
GitOutcome git_pull(const Path& project_dir, const Transfer& transfer, const std::stop_token& stop);

}  // namespace quorvin::workspace

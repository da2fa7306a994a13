#pragma once

#include <string>
#include <string_view>

namespace quorvin::workspace {

/// The address of a remote repository, in any of git's forms, without the user information that it may hold.
class RemoteUrl {
 public:
  explicit RemoteUrl(std::string_view url);

  bool is_http() const { return !scheme_.empty(); }

  /// Whether it leads to that host. `domain` may have a port, which only an HTTP address has to share.
  bool is_at(std::string_view domain) const;

  /// These are for an HTTP address: "https://host:port", and that with all the rest.
  std::string origin() const { return scheme_ + "://" + host_; }
  std::string without_user() const { return origin() + rest_; }

 private:
  std::string scheme_;
  std::string host_;  ///< Lower-cased; empty for a local path.
  std::string rest_;
};

}  // namespace quorvin::workspace

#include "workspace/git/remote_url.h"

#include "base/regex.h"
#include "base/text.h"

namespace quorvin::workspace {

RemoteUrl::RemoteUrl(std::string_view url) {
  static const Regex HTTP(R"((?i)(https?)://(?:[^/?#]*@)?([^/?#@]+)([/?#].*)?)");
  static const Regex OTHER_SCHEME(R"([\w+]+://(?:[^/]*@)?([^/@:]+)(?::\d*)?/.*)");
  static const Regex SCP_LIKE(R"((?:[^/:]*@)?([^/@:]+):.*)");

  if (const auto http = HTTP.match(url)) {
    scheme_ = text::lower((*http)[1]);
    host_ = text::lower((*http)[2]);
    rest_ = (*http)[3];
  } else if (const auto other = (text::contains(url, "://") ? OTHER_SCHEME : SCP_LIKE).match(url)) {
    host_ = text::lower((*other)[1]);
  }
}

bool RemoteUrl::is_at(std::string_view domain) const {
  return !host_.empty() && host_ == text::lower(is_http() ? domain : domain.substr(0, domain.find(':')));
}

}  // namespace quorvin::workspace

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

/// A Perl-style pattern over UTF-8, with Unicode classes; flags go inside it, as in "(?im)^name". Safe to share between
/// threads and on any input: malformed bytes match nothing, and a search that backtracks without end finds nothing.
class Regex {
 public:
  struct Match {
    std::size_t begin = 0;  ///< Byte offsets of the whole match.
    std::size_t end = 0;
    std::vector<std::string> groups;  ///< The whole match first; empty for a group that took no part.

    const std::string& operator[](std::size_t group) const { return groups.at(group); }
  };

  /// Throws std::invalid_argument for a malformed pattern.
  explicit Regex(std::string_view pattern);

  /// A pattern that matches exactly this text.
  static std::string escape(std::string_view text);

  /// These two take the whole text.
  bool matches(std::string_view text) const { return match(text).has_value(); }
  std::optional<Match> match(std::string_view text) const;

  bool found_in(std::string_view text) const { return search(text).has_value(); }
  std::optional<Match> search(std::string_view text, std::size_t from = 0) const;
  std::vector<Match> find_all(std::string_view text) const;

  /// The replacement is taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  std::string replace_all(std::string_view text, const std::function<std::string(const Match&)>& replacement) const;

 private:
  struct Compiled;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quorvin

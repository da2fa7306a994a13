#pragma once

#include "support/fake_cli.h"

namespace quorvin::test {

// Texts by which a FakeCli knows the development's prompts.
inline constexpr std::string_view INITIALIZER_SESSION = "初始化一个新项目";
inline constexpr std::string_view CODING_SESSION = "开始新的编码 session。";

/// A project that passes the gates and the contracts, until a test changes it:
///
///     test::Plan(3).write_to(project.path);
///     cli.when(test::CODING_SESSION, test::complete_feature());
class Plan {
 public:
  /// With that many open features, from id 1, which depend on nothing.
  explicit Plan(int feature_count);

  Json& feature(int id) { return features.at(static_cast<std::size_t>(id - 1)); }
  /// Makes a milestone of these features, and returns it.
  Json& add_milestone(const std::string& domain, const std::vector<int>& feature_ids);

  void write_to(const Path& project_dir) const;
  /// An initializer's turn that writes it.
  CliTurn as_turn() const;

  Json features = Json::array();
  Json meta;

 private:
  std::vector<std::pair<std::string, std::string>> files() const;
};

/// A coding session that sets `passes` of the feature or bug task that it was given.
///
/// With `together`, it waits until that many sessions are at work, and again until they all have written.
CliTurn complete_feature(int together = 1);

/// The ids that such sessions have completed so far, in that order.
std::vector<int> completed_features();

}  // namespace quorvin::test

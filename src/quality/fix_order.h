#pragma once

#include <functional>
#include <stop_token>

#include "base/json.h"

// How an analysed problem reaches the development pipeline: as a requirement to be split into features, or as one task.
namespace quorvin::quality {

/// Has a model append the features for a requirement to the project's list, which may take minutes. Returns
/// {new_features, auto_started} or {error}.
using AddRequirement =
    std::function<Json(const std::string& project_id, const std::string& text, const std::stop_token& stop)>;

/// A problem and what its analysis found; whatever is unknown is empty.
struct FixOrder {
  /// `suggestion_key` is the member of the analysis that says how to fix it. An analysis that is a text is the cause.
  FixOrder(std::string reported, const Json& analysis, std::string_view suggestion_key);

  /// One labelled line for each member, the files last.
  std::vector<std::string> steps() const;

  std::string problem;
  std::string root_cause;
  std::string suggestion;
  std::string affected_files;
};

}  // namespace quorvin::quality

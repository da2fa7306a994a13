#pragma once

#include <functional>

#include "base/json.h"

namespace quorvin::core {

Path feature_list_path(const Path& project_dir);

/// The feature objects of a feature list in any of its forms: an array, {"features": [...]}, or one feature alone.
Json features_in(Json document);

/// The same of a file. One that is missing has none; nor has a damaged one, which is logged.
Json load_features(const Path& file);
/// The same, with `parse` in place of json::parse: it gets the file's bytes, and may throw json::ParseError.
Json load_features(const Path& file, const std::function<Json(std::string)>& parse);

}  // namespace quorvin::core

#pragma once

#include "base/json.h"

namespace quorvin::core {

Path feature_list_path(const Path& project_dir);

/// The feature objects of a feature list in any of its forms: an array, {"features": [...]}, or one feature alone.
Json features_in(Json document);

/// The same of a file. One that is missing has none; nor has a damaged one, which is logged.
Json load_features(const Path& file);

}  // namespace quorvin::core

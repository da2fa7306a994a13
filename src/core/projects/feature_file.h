#pragma once

#include "base/json.h"

namespace quorvin::core {

Path feature_list_path(const Path& project_dir);

/// The feature objects of a feature list in any of its forms: an array, {"features": [...]}, or one feature alone.
Json features_in(Json document);

/// The same of a file. One that is missing has none; nor has a damaged one, which is logged.
Json load_features(const Path& file);

/// Only what tells a feature and whether it passes, of each feature of a text or a file: their members "id" and
/// "passes". For counting, this takes about half the time of a whole parse. The text's throws json::ParseError; the
/// file's reads as load_features() does.
Json feature_skeletons(std::string_view text);
Json load_feature_skeletons(const Path& file);

}  // namespace quorvin::core

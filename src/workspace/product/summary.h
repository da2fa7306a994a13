#pragma once

#include "base/json.h"

// What a model made of the product conversation when it was turned into development work.
namespace quorvin::workspace {

Path product_summary_path(const Path& project_dir);

/// Adds "generated_at" when absent.
void save_product_summary(const Path& project_dir, Json summary);

/// Null when there is none. Throws json::ParseError for a damaged one.
Json load_product_summary(const Path& project_dir);

}  // namespace quorvin::workspace

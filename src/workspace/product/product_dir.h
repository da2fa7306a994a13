#pragma once

#include "base/files.h"

namespace quorvin::workspace {

/// .delvare/product, with the product chat's history, summary, documents and stages.
Path product_dir(const Path& project_dir);

/// docs, where the product chat puts the files that it generates.
Path docs_dir(const Path& project_dir);

/// Makes what is missing of a project's product workspace: the folders, an empty history, and copies of the shipped
/// product and development skills. Returns product_dir().
Path init_product_dir(const Path& project_dir);

}  // namespace quorvin::workspace

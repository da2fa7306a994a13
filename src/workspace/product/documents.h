#pragma once

#include <string>
#include <vector>

#include "base/json.h"

// Markdown documents with a metadata header, one folder per type. Every outcome, also a failure, is a text for the
// user.
namespace quorvin::workspace {

/// .delvare/product/generated
Path product_documents_dir(const Path& project_dir);

/// Those directly in a folder, sorted by name.
std::vector<Path> markdown_files_in(const Path& folder);

struct NewDocument {
  std::string doc_type;
  std::string title;
  std::string content;
  Json metadata;  ///< An object, whose members join or replace the header's; or null.
};

std::string create_product_document(const Path& project_dir, const NewDocument& document);

/// An empty `doc_type` lists all types. `limit` applies to each type.
std::string list_product_documents(const Path& project_dir, std::string_view doc_type = "", std::size_t limit = 50);

}  // namespace quorvin::workspace

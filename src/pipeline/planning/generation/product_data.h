#pragma once

#include "base/json.h"

namespace quorvin::pipeline {

/// An attachment, or a document that the product chat generated.
struct ReferenceFile {
  std::string name;
  Path path;         ///< From the project folder, or absolute.
  std::string time;  ///< ISO 8601.
  bool generated = false;
};

/// What a plan is made from.
struct ProductData {
  /// With the conversation of that window, or for an empty id of all windows.
  static ProductData load(const Path& project_dir, std::string_view window_id = "");

  bool empty() const { return conversations.empty() && attachments.empty() && documents.empty(); }
  void make_paths_absolute(const Path& project_dir);
  std::vector<ReferenceFile> newest_files_first() const;

  Json conversations;  ///< An array of {role, content}.
  std::vector<ReferenceFile> attachments;
  std::vector<ReferenceFile> documents;
};

/// The first lines of a text file, or a note in brackets.
std::string read_file_summary(const Path& file);

/// All that the user has said in the product chat, as one requirement.
std::string build_requirement_from_conversations(const Path& project_dir);

}  // namespace quorvin::pipeline

#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "workspace/attachments/attachment.h"

// The files under a project's docs folder: those that the user attached and those that the product chat generated.
namespace quorvin::workspace {

struct GeneratedFile {
  std::string name;
  std::string path;  ///< From the project folder.
  std::uintmax_t size = 0;
  std::string type;  ///< The extension without its dot, or "unknown".
  TimePoint generated_at;
};

void to_json(Json& json, const GeneratedFile& file);

/// Sorted by name.
std::vector<Attachment> list_attachments(const Path& project_dir);
/// At any depth, newest first.
std::vector<GeneratedFile> list_generated_files(const Path& project_dir);

/// An existing file inside the folder of its kind: "attachment", "generated" or "project".
std::optional<Path> get_file_path(const Path& project_dir, std::string_view file_type, std::string_view filename);

/// False when there is no such file.
bool delete_generated_file(const Path& project_dir, std::string_view filename);

/// An attachment as text for a model; a note in brackets for an image or a file that can't be read. None when it is
/// missing or of another type.
std::optional<std::string> read_attachment_content(const Path& project_dir, std::string_view filename,
                                                   const std::stop_token& stop = {});

}  // namespace quorvin::workspace

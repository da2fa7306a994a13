#pragma once

#include <string>
#include <variant>

#include "core/projects/registry.h"
#include "workspace/attachments/attachment.h"

namespace quorvin::workspace {

struct DownloadInfo {
  /// `filename` is the name that the client asked for.
  DownloadInfo(Path file, std::string_view filename);

  Path file_path;
  std::string file_ext;          ///< Lower-cased, after the last "."; the whole name when it has none.
  std::string encoded_filename;  ///< Percent-encoded.
};

/// The files that users upload into their projects, by channel. Nothing here throws: the JSON results are the replies
/// for the client, {"success": true, ...} or {"success": false, "error"}.
class AttachmentService {
 public:
  explicit AttachmentService(const core::ProjectRegistry& registry) : registry_(registry) {}

  /// A name that is taken gets "_1", "_2" and so on.
  Json upload(const std::string& project_id, std::string_view content, std::string_view filename,
              std::string_view channel = PRODUCT_CHANNEL.name) const;

  Json list_files(const std::string& project_id, std::string_view channel = PRODUCT_CHANNEL.name) const;

  /// Or the text of the error.
  std::variant<DownloadInfo, std::string> get_download_info(const std::string& project_id, std::string_view filename,
                                                            std::string_view channel = PRODUCT_CHANNEL.name) const;

  Json delete_file(const std::string& project_id, std::string_view filename,
                   std::string_view channel = PRODUCT_CHANNEL.name) const;

 private:
  Path project_folder(const std::string& project_id) const;
  Path channel_folder(const std::string& project_id, std::string_view channel) const;

  const core::ProjectRegistry& registry_;
};

}  // namespace quorvin::workspace

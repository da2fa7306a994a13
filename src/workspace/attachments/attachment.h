#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/time.h"

namespace quorvin::workspace {

inline constexpr std::size_t MEBIBYTE = std::size_t{1024} * 1024;
/// For an attachment and for a pasted image.
inline constexpr std::size_t MAX_FILE_SIZE = 10 * MEBIBYTE;

/// A chat that takes attachments.
struct Channel {
  std::string_view name;
  std::string_view folder;  ///< From the project folder.

  Path folder_in(const Path& project_dir) const { return project_dir / to_path(folder); }
};

inline constexpr Channel PRODUCT_CHANNEL{"product", "docs/attachments"};
inline constexpr std::array CHANNEL_PATHS{PRODUCT_CHANNEL, Channel{"assistant", ".delvare/assistant/attachments"}};

struct Attachment {
  /// The record of a channel's file; its path and type follow from the name.
  Attachment(const Channel& channel, std::string_view filename, std::uintmax_t bytes, TimePoint time);

  std::string name;
  std::string path;  ///< From the project folder.
  std::uintmax_t size;
  std::string type;  ///< The MIME type.
  TimePoint uploaded_at;
};

void to_json(Json& json, const Attachment& attachment);

/// The files directly in the channel's folder, sorted by name.
std::vector<Attachment> attachments_in(const Path& project_dir, const Channel& channel);

}  // namespace quorvin::workspace

#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"

// The images that users paste into a chat, kept for a week in the per-user data folder.
namespace quorvin::workspace::image_cache {

/// Its text is for the user.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Returns the cache id, and drops the images that have expired. Throws Refused for another type or too large a file.
std::string save(std::string_view bytes, std::string_view original_filename);

std::optional<Path> get_path(std::string_view cache_id);

std::string_view media_type(const Path& image);

/// The image as a content block of a message to the model; none when it is gone.
std::optional<Json> read_base64(std::string_view cache_id);

}  // namespace quorvin::workspace::image_cache

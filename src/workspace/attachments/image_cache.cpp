#include "workspace/attachments/image_cache.h"

#include <map>

#include "base/crypto.h"
#include "base/folder.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "workspace/attachments/attachment.h"

namespace quorvin::workspace::image_cache {
namespace {

constexpr core::Logger logger("backend.services.image_cache_service");

constexpr std::chrono::days MAX_AGE{7};
constexpr std::size_t ID_DIGITS = 32;

const std::map<std::string_view, std::string_view> MEDIA_TYPES = {
    {".gif", "image/gif"}, {".jpeg", "image/jpeg"},   {".jpg", "image/jpeg"},
    {".png", "image/png"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"},
};

Path cache_dir() {
  return core::data_dir() / "image-cache";
}

void remove_expired() {
  try {
    int removed = 0;
    for (const Path& file : files::list(cache_dir())) {
      const auto status = files::status(file);
      if (status && time::now() - status->modified > MAX_AGE && fs::remove(file)) ++removed;
    }
    if (removed > 0) logger.info("[ImageCache] 清理 {} 个过期缓存文件", removed);
  } catch (const std::system_error& error) {
    logger.warning("[ImageCache] 清理缓存出错: {}", error.what());
  }
}

}  // namespace

std::string save(std::string_view bytes, std::string_view original_filename) {
  const std::string extension = files::lower_extension(to_path(original_filename));
  if (!MEDIA_TYPES.contains(extension)) throw Refused("不支持的图片类型: " + extension);
  if (bytes.size() > MAX_FILE_SIZE) throw Refused(fmt::format("文件大小超过限制 ({}MB)", MAX_FILE_SIZE / MEBIBYTE));

  std::string cache_id = random_hex(ID_DIGITS) + extension;
  os::replace_file(cache_dir() / cache_id, bytes);
  remove_expired();
  return cache_id;
}

std::optional<Path> get_path(std::string_view cache_id) {
  if (!files::is_plain_name(cache_id) || text::contains(cache_id, "..")) return std::nullopt;
  const Path file = cache_dir() / to_path(cache_id);
  return files::is_file(file) ? std::optional(file) : std::nullopt;
}

std::string_view media_type(const Path& image) {
  const auto known = MEDIA_TYPES.find(files::lower_extension(image));
  return known == MEDIA_TYPES.end() ? "image/png" : known->second;
}

std::optional<Json> read_base64(std::string_view cache_id) {
  const auto file = get_path(cache_id);
  if (!file) return std::nullopt;
  try {
    const std::string data = encode_base64(os::read_file(*file));
    return Json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", media_type(*file)}, {"data", data}}}};
  } catch (const std::system_error&) {
    return std::nullopt;  // It expired just now.
  }
}

}  // namespace quorvin::workspace::image_cache

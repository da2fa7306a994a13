#include "core/projects/feature_file.h"

#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.feature_utils");

}  // namespace

Path feature_list_path(const Path& project_dir) {
  return hidden_dir(project_dir) / "feature-list.json";
}

Json features_in(Json document) {
  if (json::at(document, "features").is_array()) return features_in(std::move(document["features"]));
  if (document.contains("id")) return Json::array({std::move(document)});
  if (!document.is_array()) return Json::array();
  std::erase_if(document.get_ref<Json::array_t&>(), [](const Json& item) { return !item.is_object(); });
  return document;
}

Json load_features(const Path& file) {
  return load_features(file, [](const std::string& text) { return json::parse(text); });
}

Json load_features(const Path& file, const std::function<Json(std::string)>& parse) {
  if (!files::exists(file)) return Json::array();
  try {
    return features_in(parse(os::read_file(file)));
  } catch (const std::runtime_error& error) {
    logger.error("读取 {} 失败: {}", file, error.what());
    return Json::array();
  }
}

}  // namespace quorvin::core

#include "api/image_cache.h"

#include "workspace/attachments/image_cache.h"

namespace quorvin::api {
namespace {

using http::Request;
namespace image_cache = workspace::image_cache;

}  // namespace

void mount_image_cache(http::RouteGroup router) {
  router.post("/api/image-cache/upload", [](const Request& request) {
    const http::Upload upload = request.form().required_file("file");
    try {
      const std::string id = image_cache::save(upload.content, upload.filename.empty() ? "image.png" : upload.filename);
      return Json{{"cache_id", id}, {"url", "/api/image-cache/" + id}};
    } catch (const image_cache::Refused& refusal) {
      throw http::Error(400, refusal.what());
    }
  });

  router.get("/api/image-cache/{cache_id}", [](const Request& request) {
    const auto image = image_cache::get_path(request.param("cache_id"));
    if (!image) throw http::Error(404, "图片不存在或已过期");
    return http::Response::file(*image).with_header("content-type", std::string(image_cache::media_type(*image)));
  });
}

}  // namespace quorvin::api

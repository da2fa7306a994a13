#include "server/web_interface.h"

#include "base/files.h"

namespace quorvin::server {
namespace {

using http::Request;
using http::Response;

std::optional<Path> file_inside(const Path& folder, std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  const auto file = files::confine(folder, name);
  return file && files::is_file(*file) ? file : std::nullopt;
}

}  // namespace

void mount_web_interface(http::RouteGroup router, const Path& folder) {
  router.get("/assets/{path:path}", [folder](const Request& request) {
    const auto file = file_inside(folder / "assets", request.param("path"));
    if (!file) throw http::Error(404, "Not Found");
    return Response::file(*file);
  });

  router.get("/{full_path:path}", [folder](const Request& request) -> Response {
    const std::string path = request.param("full_path");
    if (!path.starts_with("api/") && !path.starts_with("ws/")) {
      if (const auto file = file_inside(folder, path)) return Response::file(*file);
      if (const Path index = folder / "index.html"; files::is_file(index)) {
        // The embedded web view must always fetch the newest page.
        return Response::file(index).with_header("cache-control", "no-cache, no-store, must-revalidate");
      }
    }
    return Json{{"error", "Not found"}};
  });
}

}  // namespace quorvin::server

#include "api/files.h"

#include "api/project_lookup.h"
#include "workspace/browser/file_browser.h"

namespace quorvin::api {
namespace {

using http::Request;
using http::Response;
using workspace::FileBrowser;

Response download(const FileBrowser& browser, std::string_view path) {
  const Path file = browser.existing_file(path);
  return Response::file(file)
      .with_header("content-type", "application/octet-stream")
      .as_download(to_utf8(file.filename()));
}

}  // namespace

void mount_files(http::RouteGroup router, const core::ProjectRegistry& registry) {
  const auto browse = [&registry](const Request& request, auto operation, const auto&... args) -> Response {
    const FileBrowser browser(require_project(registry, request, ErrorShape::error_field).path);
    try {
      return std::invoke(operation, browser, args...);
    } catch (const FileBrowser::Refused& refused) {
      return Json{{"error", refused.what()}};
    }
  };
  const auto at_queried_path = [browse](auto operation) {
    return [=](const Request& request) { return browse(request, operation, request.required_query("path")); };
  };

  router.get("/{project_id}/files/tree",
             [browse](const Request& request) { return browse(request, &FileBrowser::tree); });
  router.get("/{project_id}/files/content", at_queried_path(&FileBrowser::content));
  router.get("/{project_id}/files/download", at_queried_path(download));
  router.del("/{project_id}/files/delete", at_queried_path(&FileBrowser::delete_file));
  router.del("/{project_id}/files/delete-dir", at_queried_path(&FileBrowser::delete_empty_folder));

  router.post("/{project_id}/files/save", [browse](const Request& request) {
    const http::Fields body = request.json();
    const auto path = body.required<std::string>("path");
    return browse(request, &FileBrowser::save, path, body.required<std::string>("content"));
  });

  router.post("/{project_id}/files/create", [browse](const Request& request) {
    const http::Fields body = request.json();
    const auto path = body.required<std::string>("path");
    return browse(request, &FileBrowser::create_file, path, body.optional<std::string>("content").value_or(""));
  });

  router.post("/{project_id}/files/create-dir", [browse](const Request& request) {
    return browse(request, &FileBrowser::create_folder, request.json().required<std::string>("path"));
  });

  router.post("/{project_id}/files/rename", [browse](const Request& request) {
    const http::Fields body = request.json();
    const auto path = body.required<std::string>("old_path");
    return browse(request, &FileBrowser::rename, path, body.required<std::string>("new_name"));
  });
}

}  // namespace quorvin::api

#include "api/markdown_preview.h"

#include "api/project_lookup.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "workspace/browser/preview.h"
#include "workspace/browser/preview_pages.h"

namespace quorvin::api {
namespace {

using http::Request;
using http::Response;
using workspace::PreviewKind;

constexpr core::Logger logger("backend.api.markdown_preview");

constexpr const char* OCTET_STREAM = "application/octet-stream";

/// A name may come encoded twice.
std::string requested_name(const Request& request) {
  return text::repair_utf8(http::percent_decode(request.param("filename")));
}

bool wants_raw(const Request& request) {
  return !request.query("raw").value_or("").empty();
}

/// The file of the first of the names that has one.
Path require_file(const core::ProjectRegistry& registry, const Request& request,
                  std::initializer_list<std::string> names) {
  const core::Project project = require_project(registry, request, ErrorShape::detail);
  for (const std::string& name : names) {
    if (auto file = workspace::find_previewed_file(project.path, request.param("file_type"), name)) return *file;
  }
  throw http::Error(404, "文件不存在");
}

/// For the browser to show: a file of unknown type counts as text.
Response inline_file(const Path& file) {
  const std::string type = http::content_type_of(file);
  return Response::file(file).with_header("content-type", type == OCTET_STREAM ? "text/plain; charset=utf-8" : type);
}

Response preview(const core::ProjectRegistry& registry, const Request& request, bool raw) {
  const std::string project_id = request.param("project_id");
  const std::string file_type = request.param("file_type");
  const std::string name = requested_name(request);
  logger.info("[Preview] 收到请求: project_id={}, file_type={}, filename={}", project_id, file_type, name);
  const Path file = require_file(registry, request, {name});
  if (raw) return inline_file(file);

  const std::string raw_url = http::percent_encode(text::join({"/preview/raw", project_id, file_type, name}, "/"), "/");
  const std::string own_name = to_utf8(file.filename());
  switch (workspace::preview_kind(name)) {
    case PreviewKind::pdf:
    case PreviewKind::image:
      return Response::file(file).as_download(own_name);
    case PreviewKind::binary:
      return Response::file(file).with_header("content-type", OCTET_STREAM).as_download(own_name);
    case PreviewKind::office:
      return Response::html(workspace::office_page(name, raw_url));
    case PreviewKind::html:
      return Response::redirect(raw_url);
    default:
      return Response::html(workspace::text_page(name, file));
  }
}

}  // namespace

void mount_markdown_preview(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/raw/{project_id}/{file_type}/{filename:path}", [&](const Request& request) {
    // Our own pages and the browser encode a name once.
    return Response::file(require_file(registry, request, {request.param("filename"), requested_name(request)}));
  });

  router.get("/{project_id}/{file_type}/{filename:path}",
             [&](const Request& request) { return preview(registry, request, wants_raw(request)); });

  router.get("/markdown/{project_id}/{file_type}/{filename:path}",
             [&](const Request& request) { return preview(registry, request, false); });

  router.get("/docs/{filename:path}", [](const Request& request) {
    const std::string name = requested_name(request);
    const auto file = workspace::find_documentation(name);
    if (!file) throw http::Error(404, "文档不存在");
    if (wants_raw(request)) return Response::text(files::read_text(*file));
    return Response::html(workspace::text_page(name, *file));
  });
}

}  // namespace quorvin::api

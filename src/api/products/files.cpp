#include "api/products/products.h"
#include "api/project_lookup.h"
#include "workspace/product/product_files.h"

namespace quorvin::api {
namespace {

using http::Request;
using workspace::DownloadInfo;

constexpr std::string_view PRODUCT = workspace::PRODUCT_CHANNEL.name;
constexpr std::string_view GENERATED = "generated";

/// Or the text of the error.
using Download = std::variant<DownloadInfo, std::string>;

http::Response to_response(const Download& download) {
  const auto* found = std::get_if<DownloadInfo>(&download);
  if (!found) throw refusal(ErrorShape::error_field, std::get<std::string>(download), 200);
  const bool pdf = found->file_ext == "pdf";
  return http::Response::file(found->file_path)
      .with_header("content-type", pdf ? "application/pdf" : "application/octet-stream")
      .with_header("content-disposition",
                   fmt::format("{}; filename*=UTF-8''{}", pdf ? "inline" : "attachment", found->encoded_filename));
}

std::string channel_of(const Request& request) {
  return request.query("channel").value_or(std::string(PRODUCT));
}

struct ProjectFiles {
  Json upload(const Request& request, std::string_view channel) const {
    const http::Upload file = request.form().required_file("file");
    return attachments.upload(request.param("project_id"), file.content, file.filename, channel);
  }

  Json list(const Request& request, std::string_view channel) const {
    const std::string id = request.param("project_id");
    Json reply = attachments.list_files(id, channel);
    if (channel != PRODUCT || !json::is_set(reply, "success")) return reply;
    if (const auto project = registry.get_project(id))
      reply["generated"] = workspace::list_generated_files(project->path);
    return reply;
  }

  Download find(const Request& request, std::string_view channel) const try {
    const std::string id = request.param("project_id");
    const std::string name = request.param("filename");
    if (request.param("file_type") != GENERATED) return attachments.get_download_info(id, name, channel);

    const auto project = registry.get_project(id);
    if (!project) return "项目不存在";
    const auto file = workspace::get_file_path(project->path, GENERATED, name);
    return file ? Download(DownloadInfo(*file, name)) : "文件不存在";
  } catch (const std::exception& error) {
    return error.what();
  }

  Json remove(const Request& request, std::string_view channel) const try {
    const std::string id = request.param("project_id");
    const std::string name = request.param("filename");
    if (request.param("file_type") != GENERATED) return attachments.delete_file(id, name, channel);

    const auto project = registry.get_project(id);
    if (!project) throw std::runtime_error("项目不存在");
    if (!workspace::delete_generated_file(project->path, name)) throw std::runtime_error("文件不存在或已被删除");
    return {{"success", true}};
  } catch (const std::exception& error) {
    throw refusal(ErrorShape::success_flag, error.what(), 200);
  }

  const core::ProjectRegistry& registry;
  const workspace::AttachmentService& attachments;
};

}  // namespace

void mount_product_files(http::RouteGroup router, const core::ProjectRegistry& registry,
                         const workspace::AttachmentService& attachments) {
  const ProjectFiles files{registry, attachments};

  router.post("/projects/{project_id}/files/upload",
              [files](const Request& request) { return files.upload(request, channel_of(request)); });
  router.get("/projects/{project_id}/files",
             [files](const Request& request) { return files.list(request, channel_of(request)); });
  router.get("/projects/{project_id}/files/download/{file_type}/{filename:path}",
             [files](const Request& request) { return to_response(files.find(request, channel_of(request))); });
  router.del("/projects/{project_id}/files/{file_type}/{filename:path}",
             [files](const Request& request) { return files.remove(request, channel_of(request)); });

  router.post("/products/{project_id}/upload",
              [files](const Request& request) { return files.upload(request, PRODUCT); });
  router.get("/products/{project_id}/files", [files](const Request& request) { return files.list(request, PRODUCT); });
  router.get("/products/{project_id}/download/{file_type}/{filename:path}", [files](const Request& request) {
    const Download download = files.find(request, PRODUCT);
    return to_response(std::holds_alternative<DownloadInfo>(download) ? download : files.find(request, "assistant"));
  });
  router.del("/products/{project_id}/files/{file_type}/{filename:path}",
             [files](const Request& request) { return files.remove(request, PRODUCT); });
}

}  // namespace quorvin::api

#include "api/project_creation.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"
#include "core/locations.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr std::size_t UPLOAD_ID_DIGITS = 8;

/// A project's folder, which must be absolute: against the server's own working folder a path would mean nothing to
/// the client, and "../.." could lead anywhere. A NUL would cut it short on its way to the system.
std::string project_folder(std::string path) {
  if (path.empty()) return path;
  if (!to_path(path).is_absolute() || path.find('\0') != std::string::npos) {
    throw http::validation_error(Json::array({"body", "path"}), "Path must be absolute", "value_error");
  }
  if (std::ranges::any_of(to_path(path),
                          [](const Path& step) { return to_utf8(step).size() > files::MAX_NAME_BYTES; })) {
    throw http::validation_error(Json::array({"body", "path"}), "Path holds a name too long for a folder",
                                 "value_error");
  }
  return path;
}

/// The name, which also names a folder: with a hyphen and the id after it, or alone inside the given path.
std::string project_name(std::string name) {
  if (name.size() + 1 + projects::PROJECT_ID_DIGITS > files::MAX_NAME_BYTES) {
    throw http::validation_error(Json::array({"body", "name"}), "Name too long for a folder", "value_error");
  }
  return name;
}

projects::NewProject new_project(const Request& request) {
  const http::Fields body = request.json();
  return {.name = project_name(body.required<std::string>("name")),
          .description = body.required<std::string>("description"),
          .path = project_folder(body.optional<std::string>("path").value_or(""))};
}

std::string without_malformed_bytes(std::string_view bytes) {
  constexpr std::string_view REPLACEMENT = "\uFFFD";
  std::vector<std::string> pieces = text::split(bytes, REPLACEMENT);  // Those that the file really holds stay.
  for (std::string& piece : pieces) piece = text::replace_all(text::repair_utf8(piece), REPLACEMENT, "");
  return text::join(pieces, REPLACEMENT);
}

struct ChatMessage {
  std::string text;
  std::vector<projects::ChatFile> files;
};

ChatMessage chat_message(const Request& request) {
  if (!text::contains(request.headers.get("content-type").value_or(""), "multipart/form-data")) {
    return {.text = json::display(request.json_value(), "message")};
  }
  const http::Form form = request.form();
  ChatMessage message{.text = form.optional<std::string>("message").value_or("")};
  for (const http::Upload& upload : form.files("files")) {
    message.files.push_back({upload.filename, without_malformed_bytes(upload.content)});
  }
  return message;
}

Path stored_name(const http::Upload& upload) {
  const std::string name = upload.filename.substr(upload.filename.find_last_of("/\\") + 1);
  if (!files::is_plain_name(name)) {
    throw http::validation_error(Json::array({"body", "files"}), "Invalid file name", "value_error");
  }
  return to_path(name);
}

std::vector<pipeline::UploadedFile> store_uploads(const Path& project_dir, const std::vector<http::Upload>& uploads) {
  const Path folder = core::hidden_dir(project_dir) / "uploads" / random_hex(UPLOAD_ID_DIGITS);
  // All names are checked before anything is written.
  std::vector<pipeline::UploadedFile> stored;
  for (const http::Upload& upload : uploads) {
    stored.push_back({upload.filename, folder / stored_name(upload), upload.content.size()});
  }
  for (std::size_t i = 0; i < uploads.size(); ++i) os::replace_file(stored[i].path, uploads[i].content);
  return stored;
}

}  // namespace

void mount_project_creation(http::RouteGroup router, const core::ProjectRegistry& registry,
                            projects::ProjectCreation& creation) {
  router.post("/create", [&](const Request& request) { return creation.create_project(new_project(request)); });

  router.post("/create-parallel",
              [&](const Request& request) { return creation.create_project_parallel(new_project(request)); });

  router.post("/create-only",
              [&](const Request& request) { return creation.create_project_only(new_project(request), request.stop); });

  router.post("/import", [&](const Request& request) {
    const http::Fields body = request.json();
    const std::string path = project_folder(body.required<std::string>("path"));
    return creation.import_project(path, body.required<std::string>("description"));
  });

  router.post("/import-only", [&](const Request& request) {
    const http::Fields body = request.json();
    return creation.import_project_only(project_folder(body.required<std::string>("path")), request.stop);
  });

  router.post("/create-with-analysis", [&](const Request& request) {
    return creation.create_project_with_analysis(new_project(request), request.stop);
  });

  router.post("/{project_id}/confirm-tasks", [&](const Request& request) {
    const Json tasks = json::value_or(request.json().raw(), "tasks", Json::array());
    return creation.confirm_tasks(request.param("project_id"), tasks);
  });

  router.post("/{project_id}/start-execution",
              [&](const Request& request) { return creation.start_execution(request.param("project_id")); });

  router.post("/{project_id}/chat", [&](const Request& request) {
    const ChatMessage message = chat_message(request);
    return creation.chat(request.param("project_id"), message.text, message.files, request.stop);
  });

  router.post("/{project_id}/add-requirement", [&](const Request& request) {
    const http::Form form = request.form();
    const std::string project_id = request.param("project_id");
    pipeline::NewRequirement requirement{.text = form.required<std::string>("requirement")};
    if (const auto project = registry.get_project(project_id)) {
      requirement.uploaded_files = store_uploads(project->path, form.files("files"));
    }
    return creation.add_requirement(project_id, requirement, request.stop);
  });
}

}  // namespace quorvin::api

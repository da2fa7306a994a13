#include "workspace/attachments/attachment.h"

#include <algorithm>
#include <map>

#include "base/folder.h"
#include "base/text.h"
#include "os/platform.h"

namespace quorvin::workspace {
namespace {

std::string_view mime_type(std::string_view name) {
  static const std::map<std::string_view, std::string_view> MIME_TYPES = {
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".gif", "image/gif"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".md", "text/markdown"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  const auto known = MIME_TYPES.find(files::lower_extension(to_path(name)));
  return known == MIME_TYPES.end() ? "application/octet-stream" : known->second;
}

}  // namespace

Attachment::Attachment(const Channel& channel, std::string_view filename, std::uintmax_t bytes, TimePoint time)
    : name(filename),
      path(fmt::format("{}/{}", channel.folder, filename)),
      size(bytes),
      type(mime_type(filename)),
      uploaded_at(time) {}

void to_json(Json& json, const Attachment& attachment) {
  json = {{"name", attachment.name},
          {"path", attachment.path},
          {"size", attachment.size},
          {"type", attachment.type},
          {"uploaded_at", time::local_iso(attachment.uploaded_at)}};
}

std::vector<Attachment> attachments_in(const Path& project_dir, const Channel& channel) {
  std::vector<Attachment> attachments;
  for (const Path& file : files::list(channel.folder_in(project_dir))) {
    if (const auto status = files::status(file)) {
      attachments.emplace_back(channel, to_utf8(file.filename()), status->size, status->modified);
    }
  }
  if (os::PLATFORM == os::Platform::windows) {
    std::ranges::stable_sort(attachments, {}, [](const Attachment& file) { return text::lower(file.name); });
  }
  return attachments;
}

}  // namespace quorvin::workspace

#include "workspace/attachments/attachment_service.h"

#include <algorithm>

#include "base/folder.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "http/url.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.attachment_service");

constexpr std::array ALLOWED_TYPES = {".md",  ".gif", ".jpg",  ".pdf",  ".png", ".svg",
                                      ".txt", ".xls", ".docx", ".jpeg", ".xlsx"};

/// An everyday answer, such as a file that is too large: told as it is, and not logged.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Json failure(std::string_view text) {
  return {{"success", false}, {"error", text}};
}

/// The text for the client.
std::string explain(const std::exception& error, std::string_view operation, std::string_view project_id,
                    std::string_view filename = "") {
  if (!dynamic_cast<const Refusal*>(&error)) {
    logger.error("{} failed: project={}, file={}: {}", operation, project_id, filename, error.what());
  }
  return error.what();
}

/// Makes its folder when that is missing.
const Channel& open_channel(const Path& project_dir, std::string_view name) {
  const auto channel = std::ranges::find(CHANNEL_PATHS, name, &Channel::name);
  if (channel == CHANNEL_PATHS.end()) throw std::invalid_argument(fmt::format("不支持的 channel: {}", name));
  fs::create_directories(channel->folder_in(project_dir));
  return *channel;
}

/// The whole text when it has none of the separators.
std::string_view after_last(std::string_view text, std::string_view separators) {
  const std::size_t last = text.find_last_of(separators);
  return last == text.npos ? text : text.substr(last + 1);
}

void check_limits(std::string_view name, std::size_t size) {
  if (size > MAX_FILE_SIZE) {
    throw Refusal(
        fmt::format("文件大小 {:.2f}MB 超过限制 {}MB", static_cast<double>(size) / MEBIBYTE, MAX_FILE_SIZE / MEBIBYTE));
  }
  const std::string extension = files::lower_extension(to_path(name));
  if (!text::is_one_of(extension, ALLOWED_TYPES)) throw Refusal("不支持的文件类型 " + extension);
}

}  // namespace

DownloadInfo::DownloadInfo(Path file, std::string_view filename)
    : file_path(std::move(file)),
      file_ext(text::lower(after_last(filename, "."))),
      encoded_filename(http::percent_encode(filename, "/")) {}

Json AttachmentService::upload(const std::string& project_id, std::string_view content, std::string_view filename,
                               std::string_view channel) const {
  try {
    const Path project_dir = project_folder(project_id);
    const std::string_view name = after_last(filename, "/\\");
    check_limits(name, content.size());
    const Channel& target = open_channel(project_dir, channel);
    const Path file = files::create_under_free_name(target.folder_in(project_dir), name, content);
    return {{"success", true}, {"file", Attachment(target, to_utf8(file.filename()), content.size(), time::now())}};
  } catch (const Refusal& refusal) {
    return failure(refusal.what());
  } catch (const std::exception& error) {
    logger.exception(error, "upload failed: project={}, file={}", project_id, filename);
    return failure(fmt::format("上传失败: {}", error.what()));
  }
}

Json AttachmentService::list_files(const std::string& project_id, std::string_view channel) const {
  try {
    const Path project_dir = project_folder(project_id);
    return {{"success", true},
            {"attachments", attachments_in(project_dir, open_channel(project_dir, channel))},
            {"generated", Json::array()}};
  } catch (const std::exception& error) {
    return failure(explain(error, "list_files", project_id));
  }
}

std::variant<DownloadInfo, std::string> AttachmentService::get_download_info(const std::string& project_id,
                                                                             std::string_view filename,
                                                                             std::string_view channel) const {
  try {
    const auto file = files::find_inside(channel_folder(project_id, channel), filename);
    if (!file) return "文件不存在";
    return DownloadInfo(*file, filename);
  } catch (const std::exception& error) {
    return explain(error, "get_download_info", project_id, filename);
  }
}

Json AttachmentService::delete_file(const std::string& project_id, std::string_view filename,
                                    std::string_view channel) const {
  try {
    if (!files::remove_inside(channel_folder(project_id, channel), filename)) return failure("文件不存在或已被删除");
    return {{"success", true}};
  } catch (const std::exception& error) {
    return failure(explain(error, "delete", project_id, filename));
  }
}

Path AttachmentService::project_folder(const std::string& project_id) const {
  const auto project = registry_.get_project(project_id);
  if (!project) throw Refusal("项目不存在");
  return project->path;
}

Path AttachmentService::channel_folder(const std::string& project_id, std::string_view channel) const {
  const Path project_dir = project_folder(project_id);
  return open_channel(project_dir, channel).folder_in(project_dir);
}

}  // namespace quorvin::workspace

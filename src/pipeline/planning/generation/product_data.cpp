#include "pipeline/planning/generation/product_data.h"

#include <algorithm>

#include "base/text.h"
#include "workspace/product/history.h"
#include "workspace/product/product_files.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t PREVIEW_LENGTH = 300;
constexpr std::size_t PREVIEW_LINES = 8;
constexpr std::size_t PREVIEW_BYTES = 16 << 10;  // Ample, also when many of them don't decode.

Json conversations_of(const Path& project_dir, std::string_view window_id) {
  if (window_id.empty()) return workspace::load_conversations(project_dir);
  return text::contains(window_id, "..") ? Json::array() : workspace::load_window_conversations(project_dir, window_id);
}

std::string first_lines(const Path& file) {
  const std::string bytes = os::File(file, os::File::Mode::read).read(0, PREVIEW_BYTES);
  const std::string decodable = text::replace_all(text::repair_utf8(bytes), "\uFFFD", "");
  auto lines = text::lines(text::trim(text::first(decodable, PREVIEW_LENGTH)));
  lines.resize(std::min(lines.size(), PREVIEW_LINES));
  return text::join(lines, "\n");
}

}  // namespace

ProductData ProductData::load(const Path& project_dir, std::string_view window_id) {
  ProductData data{.conversations = conversations_of(project_dir, window_id)};
  for (const auto& file : workspace::list_attachments(project_dir))
    data.attachments.push_back({file.name, to_path(file.path), time::local_iso(file.uploaded_at)});
  for (const auto& file : workspace::list_generated_files(project_dir))
    data.documents.push_back({file.name, to_path(file.path), time::local_iso(file.generated_at), true});
  return data;
}

void ProductData::make_paths_absolute(const Path& project_dir) {
  for (auto* files : {&attachments, &documents}) {
    for (ReferenceFile& file : *files) file.path = project_dir / file.path;
  }
}

std::vector<ReferenceFile> ProductData::newest_files_first() const {
  std::vector<ReferenceFile> files = attachments;
  files.insert(files.end(), documents.begin(), documents.end());
  std::ranges::stable_sort(files, std::greater(), &ReferenceFile::time);
  return files;
}

std::string read_file_summary(const Path& file) {
  if (file.empty()) return "（路径未知）";
  if (!files::is_file(file)) return "（文件不存在）";
  const std::string extension = text::lower(to_utf8(file.extension()));
  if (text::is_one_of(extension, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico", ".svg"})) return "（图片文件）";
  if (extension == ".pdf") return "（PDF 文件，需用 Read 工具读取）";
  try {
    return first_lines(file);
  } catch (const std::system_error&) {
    return "（无法读取摘要）";
  }
}

std::string build_requirement_from_conversations(const Path& project_dir) {
  const ProductData data = ProductData::load(project_dir);
  std::vector<std::string> wishes;
  for (const Json& entry : data.conversations) {
    if (json::text(entry, "role") == "user") wishes.push_back(json::display(entry, "content"));
  }
  std::string requirement = "基于产品管理阶段的讨论，需要实现以下功能：\n\n" + text::join(wishes, "\n\n");
  if (!data.attachments.empty()) requirement += fmt::format("\n\n参考附件：{} 个", data.attachments.size());
  if (!data.documents.empty()) requirement += fmt::format("\n生成文档：{} 个", data.documents.size());
  return requirement;
}

}  // namespace quorvin::pipeline

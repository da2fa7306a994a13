#include "workspace/product/product_files.h"

#include "base/folder.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "workspace/attachments/pdf.h"
#include "workspace/attachments/spreadsheet.h"
#include "workspace/product/product_dir.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.product_files");

std::optional<Path> folder_of_kind(const Path& project_dir, std::string_view file_type) {
  if (file_type == "attachment") return PRODUCT_CHANNEL.folder_in(project_dir);
  if (file_type == "generated") return docs_dir(project_dir);
  if (file_type == "project") return project_dir;
  return std::nullopt;
}

std::string text_or_note(std::string_view format, std::string_view filename, const auto& extract) {
  try {
    return extract();
  } catch (const std::exception& error) {
    logger.warning("Failed to read {} {}: {}", format, filename, error.what());
    return fmt::format("[无法读取 {}: {}]", format, error.what());
  }
}

}  // namespace

void to_json(Json& json, const GeneratedFile& file) {
  json = {{"name", file.name},
          {"path", file.path},
          {"size", file.size},
          {"type", file.type},
          {"generated_at", time::local_iso(file.generated_at)}};
}

std::vector<Attachment> list_attachments(const Path& project_dir) {
  init_product_dir(project_dir);
  return attachments_in(project_dir, PRODUCT_CHANNEL);
}

std::vector<GeneratedFile> list_generated_files(const Path& project_dir) {
  init_product_dir(project_dir);
  const Path docs = docs_dir(project_dir);
  std::vector<GeneratedFile> generated;
  for (const Path& file : files::newest_first(files::list_recursively(docs))) {
    const Path relative = file.lexically_relative(docs);
    const std::string name = to_utf8(file.filename());
    const auto status = files::status(file);
    if (!status || name.starts_with('.') || *relative.begin() == "attachments") continue;

    const std::string extension = files::lower_extension(file);
    generated.push_back({.name = name,
                         .path = "docs/" + to_utf8(relative),
                         .size = status->size,
                         .type = extension.empty() ? "unknown" : extension.substr(1),
                         .generated_at = status->modified});
  }
  return generated;
}

std::optional<Path> get_file_path(const Path& project_dir, std::string_view file_type, std::string_view filename) {
  init_product_dir(project_dir);
  const auto folder = folder_of_kind(project_dir, file_type);
  return folder ? files::find_inside(*folder, filename) : std::nullopt;
}

bool delete_generated_file(const Path& project_dir, std::string_view filename) {
  init_product_dir(project_dir);
  return files::remove_inside(docs_dir(project_dir), filename);
}

std::optional<std::string> read_attachment_content(const Path& project_dir, std::string_view filename,
                                                   const std::stop_token& stop) {
  const auto file = get_file_path(project_dir, "attachment", filename);
  if (!file) return std::nullopt;

  const std::string extension = files::lower_extension(to_path(filename));
  if (text::is_one_of(extension, {".md", ".txt"})) return files::read_text(*file);
  if (extension == ".pdf") return text_or_note("PDF", filename, [&] { return pdf_text(*file, stop); });
  if (text::is_one_of(extension, {".xls", ".xlsx"})) {
    return text_or_note("Excel", filename, [&] { return read_first_worksheet(*file).as_table(); });
  }
  if (text::is_one_of(extension, {".gif", ".jpg", ".png", ".jpeg"})) return fmt::format("[图片文件: {}]", filename);
  return std::nullopt;
}

}  // namespace quorvin::workspace

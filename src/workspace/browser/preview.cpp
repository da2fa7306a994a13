#include "workspace/browser/preview.h"

#include <map>

#include "base/folder.h"
#include "base/text.h"
#include "core/locations.h"
#include "workspace/attachments/attachment.h"
#include "workspace/browser/preview_pages.h"
#include "workspace/product/product_files.h"

namespace quorvin::workspace {

PreviewKind preview_kind(std::string_view filename) {
  using enum PreviewKind;
  static const std::map<std::string_view, PreviewKind> KINDS = {
      {".md", markdown}, {".markdown", markdown}, {".html", html},   {".htm", html},    {".gif", image},
      {".jpg", image},   {".jpeg", image},        {".png", image},   {".svg", image},   {".webp", image},
      {".pdf", pdf},     {".docx", office},       {".xls", office},  {".xlsx", office}, {".doc", binary},
      {".gz", binary},   {".ppt", binary},        {".pptx", binary}, {".tar", binary},  {".zip", binary},
  };
  const auto found = KINDS.find(files::lower_extension(to_path(filename)));
  return found == KINDS.end() ? code : found->second;
}

std::optional<Path> find_previewed_file(const Path& project_dir, std::string_view file_type,
                                        std::string_view filename) {
  if (auto file = get_file_path(project_dir, file_type, filename); file || file_type != "attachment") return file;
  for (const Channel& channel : CHANNEL_PATHS) {
    if (auto file = files::find_inside(channel.folder_in(project_dir), filename)) return file;
  }
  return std::nullopt;
}

std::optional<Path> find_documentation(std::string_view filename) {
  for (const char* folder : {"docs", "frontend/public/docs"}) {
    if (auto file = files::find_inside(core::resolve_resource_dir(folder), filename)) return file;
  }
  return std::nullopt;
}

std::string text_page(std::string_view filename, const Path& file) {
  const std::string content = text::replace_all(files::read_text(file), "\r\n", "\n");
  return (preview_kind(filename) == PreviewKind::markdown ? markdown_page : code_page)(filename, content);
}

}  // namespace quorvin::workspace

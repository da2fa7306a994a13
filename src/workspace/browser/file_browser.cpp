#include "workspace/browser/file_browser.h"

#include "base/files.h"
#include "base/folder.h"
#include "base/text.h"
#include "os/platform.h"
#include "workspace/browser/languages.h"
#include "workspace/browser/tree.h"

namespace quorvin::workspace {
namespace {

constexpr std::uintmax_t MAX_FILE_SIZE = std::uintmax_t{1024} * 1024;

/// Of a link, that of the link.
fs::file_status own_status(const Path& path) {
  std::error_code missing;
  return fs::symlink_status(path, missing);
}

bool is_taken(const Path& path) {
  return fs::exists(own_status(path));
}

std::string with_system_line_ends(std::string_view content) {
  if (os::PLATFORM != os::Platform::windows) return std::string(content);
  return text::replace_all(text::replace_all(content, "\r\n", "\n"), "\n", "\r\n");
}

auto or_refuse(const std::string& failure_prefix, const auto& operation) {
  try {
    return operation();
  } catch (const std::system_error& error) {
    throw FileBrowser::Refused(failure_prefix + error.what());
  }
}

}  // namespace

FileBrowser::FileBrowser(const Path& project_dir) : root_(files::confine(project_dir, ".").value_or(project_dir)) {}

Json FileBrowser::tree() const {
  if (!files::is_folder(root_)) throw Refused("项目路径不存在");
  FileTree tree = build_tree(root_);
  return {{"tree", std::move(tree.entries)}, {"total", tree.total}, {"project_path", root_}};
}

Json FileBrowser::content(std::string_view path) const {
  const Path file = existing_file(path);
  return or_refuse("读取失败: ", [&]() -> Json {
    const std::uintmax_t size = fs::file_size(file);
    if (size > MAX_FILE_SIZE) return {{"too_large", true}, {"size", size}};
    const std::string bytes = os::read_file(file);
    if (!text::is_valid_utf8(bytes)) return {{"binary", true}, {"size", size}, {"ext", files::lower_extension(file)}};
    return {{"content", text::replace_all(bytes, "\r\n", "\n")}, {"language", editor_language(file)}, {"size", size}};
  });
}

Path FileBrowser::existing_file(std::string_view path) const {
  Path file = resolve(path);
  if (!files::is_file(file)) throw Refused("文件不存在");
  return file;
}

Json FileBrowser::save(std::string_view path, std::string_view content) const {
  const Path file = resolve(path);
  if (!files::is_folder(file.parent_path())) throw Refused("父目录不存在");
  or_refuse("保存失败: ", [&] {
    // Early, as the temporary file for the project folder itself would lie outside it.
    if (file == root_) throw std::system_error(std::make_error_code(std::errc::is_a_directory), to_utf8(file));
    os::replace_file(file, with_system_line_ends(content));
  });
  return {{"ok", true}, {"size", content.size()}};
}

Json FileBrowser::create_file(std::string_view path, std::string_view content) const {
  constexpr const char* TAKEN = "文件已存在";
  const Path file = vacant_place(path, TAKEN);
  if (!or_refuse("创建失败: ", [&] { return os::create_new_file(file, with_system_line_ends(content)); })) {
    throw Refused(TAKEN);
  }
  return {{"ok", true}, {"path", file.lexically_relative(root_)}};
}

Json FileBrowser::create_folder(std::string_view path) const {
  const Path folder = vacant_place(path, "目录已存在");
  or_refuse("创建失败: ", [&] { fs::create_directory(folder); });
  return {{"ok", true}, {"path", folder.lexically_relative(root_)}};
}

Json FileBrowser::delete_file(std::string_view path) const {
  const Path file = entry_at(path);
  if (!is_taken(file)) throw Refused("文件不存在");
  if (!files::is_file(file) && !fs::is_symlink(own_status(file))) throw Refused("不是文件");
  or_refuse("删除失败: ", [&] { fs::remove(file); });
  return {{"ok", true}};
}

Json FileBrowser::delete_empty_folder(std::string_view path) const {
  const Path folder = entry_at(path);
  if (!is_taken(folder)) throw Refused("目录不存在");
  if (!files::is_folder(folder)) throw Refused("不是目录");
  or_refuse("删除失败（目录非空）: ", [&] { fs::remove(folder); });
  return {{"ok", true}};
}

Json FileBrowser::rename(std::string_view path, std::string_view new_name) const {
  const Path source = entry_at(path);
  if (!is_taken(source)) throw Refused("文件/目录不存在");
  const std::string name = text::trim(new_name);
  if (name.empty() || text::contains_any(name, {"/", "\\"})) throw Refused("非法名称");
  const Path target = entry_at(to_utf8(source.parent_path() / to_path(name)));
  if (is_taken(target)) throw Refused("名称已存在: " + name);
  or_refuse("重命名失败: ", [&] { fs::rename(source, target); });
  return {{"ok", true}, {"old_path", source.lexically_relative(root_)}, {"new_path", target.lexically_relative(root_)}};
}

Path FileBrowser::resolve(std::string_view path) const {
  const auto place = files::confine(root_, path);
  if (!place) throw Refused("非法路径");
  return *place;
}

/// Like resolve(), but a link at the end is not followed. Both the link and its target must be inside.
Path FileBrowser::entry_at(std::string_view path) const {
  Path resolved = resolve(path);
  const Path named = to_path(text::trim_end(path, "/"));
  if (!fs::is_symlink(own_status(root_ / named))) return resolved;
  return resolve(to_utf8(named.parent_path())) / named.filename();
}

Path FileBrowser::vacant_place(std::string_view path, const char* if_taken) const {
  Path place = resolve(path);
  if (files::exists(place)) throw Refused(if_taken);
  const Path parent = place.parent_path();
  if (!files::is_folder(parent)) throw Refused("父目录不存在: " + to_utf8(parent.filename()));
  return place;
}

}  // namespace quorvin::workspace

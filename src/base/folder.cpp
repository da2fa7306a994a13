#include "base/folder.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace quorvin::files {

std::string lower_extension(const Path& name) {
  const std::string extension = to_utf8(name.extension());
  return extension == "." ? "" : text::lower(extension);
}

std::optional<Path> find_inside(const Path& folder, std::string_view name) {
  const auto file = confine(folder, name);
  return file && is_file(*file) ? file : std::nullopt;
}

bool remove_inside(const Path& folder, std::string_view name) {
  if (!find_inside(folder, name)) return false;
  const Path given = to_path(name);
  const auto parent = confine(folder, to_utf8(given.parent_path()));
  return parent && is_file(*parent / given.filename()) && fs::remove(*parent / given.filename());
}

Path create_under_free_name(const Path& folder, std::string_view name, std::string_view content) {
  if (!is_plain_name(name)) throw std::invalid_argument("not a file name");
  const Path wanted = to_path(name);
  Path file = folder / wanted;
  for (int number = 1; !os::create_new_file(file, content); ++number) {
    file = folder / to_path(fmt::format("{}_{}{}", wanted.stem(), number, lower_extension(wanted)));
  }
  return file;
}

std::optional<Status> status(const Path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  const auto modified = time::modified(file);
  if (error || !modified || !is_file(file)) return std::nullopt;
  return Status{size, *modified};
}

std::vector<Path> newest_first(std::vector<Path> files) {
  // Each time is read once: one that changed in mid-sort would break the order.
  std::vector<std::pair<TimePoint, Path>> dated;
  for (Path& file : files) {
    const TimePoint modified = time::modified(file).value_or(TimePoint());
    dated.emplace_back(modified, std::move(file));
  }
  std::ranges::stable_sort(dated, std::greater(), [](const auto& entry) { return entry.first; });
  std::ranges::transform(dated, files.begin(), [](auto& entry) { return std::move(entry.second); });
  return files;
}

}  // namespace quorvin::files

#include "base/files.h"

#include <algorithm>

#include "base/text.h"

namespace quorvin::files {
namespace {

fs::file_status status_of(const Path& path) {
  // The system would take a NUL for the end of the name, and answer for another file.
  if (path.native().find(Path::value_type{}) != Path::string_type::npos) return {};
  std::error_code ignored;
  return fs::status(path, ignored);
}

bool is_link(const Path& path) {
  std::error_code ignored;
  return fs::is_symlink(path, ignored);
}

/// Walks `path` from `place` as the system would. fs::weakly_canonical won't do: it stops following links at the first
/// missing component, and takes a dangling link for a missing file, though a write would go through it.
bool walk(Path& place, const Path& path, int& links_left) {
  if (path.has_root_path()) place /= path.root_path();
  for (const Path& step : path.relative_path()) {
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      place = place.parent_path();
    } else if (!is_link(place / step)) {
      place /= step;
    } else {
      std::error_code error;
      const Path target = fs::read_symlink(place / step, error);
      if (error || --links_left < 0 || !walk(place, target, links_left)) return false;
    }
  }
  return true;
}

void collect_files(const Path& folder, std::vector<Path>& found) {
  for (Path& entry : list(folder)) {
    if (is_file(entry)) {
      found.push_back(std::move(entry));
    } else if (!is_link(entry)) {
      collect_files(entry, found);
    }
  }
}

}  // namespace

bool exists(const Path& path) {
  return fs::exists(status_of(path));
}

bool is_file(const Path& path) {
  return fs::is_regular_file(status_of(path));
}

bool is_folder(const Path& path) {
  return fs::is_directory(status_of(path));
}

std::vector<Path> list(const Path& folder) {
  std::vector<Path> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; entry != end; entry.increment(error)) {
    entries.push_back(entry->path());
  }
  std::ranges::sort(entries);
  return entries;
}

std::vector<Path> list_folders(const Path& folder) {
  std::vector<Path> entries = list(folder);
  std::erase_if(entries, [](const Path& entry) { return !is_folder(entry); });
  return entries;
}

std::vector<Path> list_recursively(const Path& folder) {
  std::vector<Path> found;
  collect_files(folder, found);
  return found;
}

std::string read_text(const Path& file) {
  return text::repair_utf8(os::read_file(file));
}

std::optional<std::string> try_read_text(const Path& file) {
  auto bytes = try_read_file(file);
  if (bytes) *bytes = text::repair_utf8(*bytes);
  return bytes;
}

std::optional<std::string> try_read_file(const Path& file) {
  if (!is_file(file)) return std::nullopt;
  try {
    return os::read_file(file);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<Path> confine(const Path& base, std::string_view name) {
  constexpr std::size_t MAX_PATH_BYTES = 32'767;  // No system takes more.
  if (base.empty() || name.size() > MAX_PATH_BYTES || name.find('\0') != name.npos) return std::nullopt;

  int links_left = 40;
  Path root;
  if (!walk(root, fs::absolute(base), links_left)) return std::nullopt;
  Path place = root;
  if (!walk(place, to_path(name), links_left)) return std::nullopt;
  if (std::mismatch(root.begin(), root.end(), place.begin(), place.end()).first != root.end()) return std::nullopt;
  return place;
}

bool is_plain_name(std::string_view name) {
  using namespace std::string_view_literals;
  return !text::is_one_of(name, {"", ".", ".."}) && name.size() <= MAX_NAME_BYTES &&
         name.find_first_of("/\\\0"sv) == name.npos && !to_path(name).has_root_name();
}

std::string relative_name(const Path& path, const Path& base) {
  std::vector<std::string> steps;
  for (const Path& step : path.lexically_relative(base)) steps.push_back(to_utf8(step));
  return text::join(steps, "/");
}

}  // namespace quorvin::files

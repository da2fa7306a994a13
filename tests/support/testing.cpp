#include "support/testing.h"

#include "base/text.h"

namespace quorvin::test {

Path write_file(const Path& file, std::string_view content) {
  os::replace_file(file, content);
  return file;
}

Path write_json(const Path& file, const Json& content) {
  return write_file(file, json::pretty(content));
}

Json read_json(const Path& file) {
  return json::parse(os::read_file(file));
}

std::vector<Json> read_json_lines(const Path& file) {
  std::string content = files::try_read_text(file).value_or("");
  content.resize(content.rfind('\n') + 1);  // The last line may still be being written.
  std::vector<Json> entries;
  for (const auto& line : text::lines(content)) entries.push_back(json::parse(line));
  return entries;
}

bool is_owner_only(const Path& file) {
  return fs::status(file).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace quorvin::test

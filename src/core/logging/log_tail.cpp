#include "core/logging/log_tail.h"

#include <algorithm>

#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.log_service");
constexpr std::uint64_t LARGE_FILE_BYTES = 512 << 10;
constexpr std::uint64_t BYTES_PER_LINE = 300;

std::vector<std::string> last_lines(const Path& path, std::int64_t wanted) {
  if (wanted <= 0 || !files::exists(path)) return {};
  const auto count = static_cast<std::uint64_t>(wanted);
  const os::File file(path, os::File::Mode::read);
  const std::uint64_t size = file.size();
  const bool whole = size < LARGE_FILE_BYTES || count > size / BYTES_PER_LINE;
  const std::uint64_t offset = whole ? 0 : size - count * BYTES_PER_LINE;

  std::vector<std::string> lines = text::lines(text::repair_utf8(file.read(offset)));
  const std::size_t complete = offset > 0 && !lines.empty() ? lines.size() - 1 : lines.size();
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(complete, count)));
  return lines;
}

}  // namespace

std::string read_text_tail(const Path& file, std::int64_t lines) {
  try {
    return text::join(last_lines(file, lines), "\n");
  } catch (const std::system_error& error) {
    logger.error("读取文本文件失败 {}: {}", file, error.what());
    return fmt::format("[读取失败] {}: {}", file, error.what());
  }
}

Json read_jsonl_tail(const Path& file, std::int64_t lines) {
  Json entries = Json::array();
  try {
    for (const std::string& line : last_lines(file, lines)) {
      try {
        entries.push_back(json::parse(text::trim(line)));
      } catch (const json::ParseError& error) {
        logger.debug("JSONL 行解析失败: {}", error.what());
      }
    }
  } catch (const std::system_error& error) {
    logger.error("读取 JSONL 文件失败 {}: {}", file, error.what());
  }
  return entries;
}

}  // namespace quorvin::core

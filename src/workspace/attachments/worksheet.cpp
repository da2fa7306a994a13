#include "workspace/attachments/worksheet.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"

namespace quorvin::workspace {
namespace {

constexpr std::size_t MAX_TEXT_BYTES = std::size_t{32} * 1024 * 1024;
constexpr std::size_t MAX_COLUMN_WIDTH = 60;  ///< A longer cell sticks out, rather than widen every row.
constexpr std::size_t COLUMN_GAP = 2;

void check_size(std::size_t bytes) {
  if (bytes > MAX_TEXT_BYTES) throw std::length_error("工作表过大");
}

}  // namespace

void Worksheet::set(std::size_t row, std::size_t column, std::string_view value) {
  check_size(bytes_ += value.size() + COLUMN_GAP);
  std::string line = text::trim(text::join(text::lines(text::repair_utf8(value)), " "));
  if (line.empty()) return;
  std::size_t& width = column_widths_[column];
  width = std::clamp(text::length(line), width, MAX_COLUMN_WIDTH);
  rows_[row][column] = std::move(line);
}

std::string Worksheet::as_table() const {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (const auto& [row, cells] : rows_) {
    std::string line;
    for (const auto& [column, width] : column_widths_) {
      const auto cell = cells.find(column);
      const std::string_view value = cell == cells.end() ? std::string_view() : cell->second;
      line.append(value).append(width - std::min(width, text::length(value)) + COLUMN_GAP, ' ');
    }
    check_size(bytes += line.size());
    lines.push_back(text::trim_end(line, " "));
  }
  return text::join(lines, "\n");
}

std::string number_text(double number) {
  return fmt::format("{:.15g}", number);
}

}  // namespace quorvin::workspace

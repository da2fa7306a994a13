#include "workspace/attachments/spreadsheet.h"

#include <fmt/format.h>
#include <freexl.h>

#include <memory>

#include "os/file.h"
#include "workspace/attachments/xlsx.h"

namespace quorvin::workspace {
namespace {

constexpr std::string_view ZIP_SIGNATURE = "PK";

void check(int status) {
  if (status != FREEXL_OK) throw std::runtime_error(fmt::format("不是有效的 Excel 文件 (错误码 {})", status));
}

std::string cell_text(const FreeXL_CellValue& cell) {
  switch (cell.type) {
    case FREEXL_CELL_INT:
      return std::to_string(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return number_text(cell.value.double_value);
    default:  // Dates and times come as texts too.
      return cell.value.text_value ? cell.value.text_value : "";
  }
}

Worksheet read_xls(const Path& file) {
  const void* handle = nullptr;
  const int opened = freexl_open(file.string().c_str(), &handle);
  const std::unique_ptr<const void, decltype(&freexl_close)> closer(handle, &freexl_close);  // Also after a failure.
  check(opened);
  check(freexl_select_active_worksheet(handle, 0));

  unsigned rows = 0;
  unsigned short columns = 0;
  check(freexl_worksheet_dimensions(handle, &rows, &columns));

  Worksheet sheet;
  for (unsigned row = 0; row < rows; ++row) {
    for (unsigned short column = 0; column < columns; ++column) {
      FreeXL_CellValue cell;
      check(freexl_get_cell_value(handle, row, column, &cell));
      if (cell.type != FREEXL_CELL_NULL) sheet.set(row, column, cell_text(cell));
    }
  }
  return sheet;
}

}  // namespace

Worksheet read_first_worksheet(const Path& file) {
  const std::string bytes = os::read_file(file);
  return bytes.starts_with(ZIP_SIGNATURE) ? read_xlsx(bytes) : read_xls(file);
}

}  // namespace quorvin::workspace

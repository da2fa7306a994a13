#pragma once

#include "os/path.h"
#include "workspace/attachments/worksheet.h"

namespace quorvin::workspace {

/// Of an .xls or .xlsx file, told apart by content since they are often misnamed. Throws for a damaged one.
Worksheet read_first_worksheet(const Path& file);

}  // namespace quorvin::workspace

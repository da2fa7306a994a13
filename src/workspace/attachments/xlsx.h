#pragma once

#include "workspace/attachments/worksheet.h"

namespace quorvin::workspace {

/// The first worksheet of an .xlsx file's bytes. A formula gives its stored result. Throws for a damaged file.
Worksheet read_xlsx(std::string_view bytes);

}  // namespace quorvin::workspace

#pragma once

#include <stop_token>
#include <string>

#include "os/path.h"

namespace quorvin::workspace {

/// The text of all pages, by MuPDF's `mutool`. Throws when that is not installed or can't read the file.
std::string pdf_text(const Path& file, const std::stop_token& stop = {});

}  // namespace quorvin::workspace

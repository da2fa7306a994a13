#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

// The last lines of a log file. Of a large file only about as many bytes are read as usual lines would take, so very
// long lines make for fewer than were asked for. A missing file has none. These never throw.
namespace quorvin::core {

/// For a file that can't be read, a note that says so.
std::string read_text_tail(const Path& file, std::int64_t lines);

/// An array of those lines that are JSON, the oldest first.
Json read_jsonl_tail(const Path& file, std::int64_t lines);

}  // namespace quorvin::core

#pragma once

// What nearly every test includes.

#include "base/files.h"
#include "base/json.h"
#include "support/portable_testing.h"
#include "support/sandbox.h"

namespace quorvin {

/// R"({"ok": true})"_j. Comparing it with a reply also checks the order of the members.
inline Json operator""_j(const char* text, std::size_t size) {
  return json::parse({text, size});
}

namespace test {

/// Writes a file, with its folders, and returns its path.
Path write_file(const Path& file, std::string_view content);
Path write_json(const Path& file, const Json& content);
Json read_json(const Path& file);
/// The lines of a JSON-lines file; none when it is missing.
std::vector<Json> read_json_lines(const Path& file);

bool is_owner_only(const Path& file);

}  // namespace test
}  // namespace quorvin

NLOHMANN_JSON_NAMESPACE_BEGIN

inline void PrintTo(const quorvin::Json& value, std::ostream* out) {
  *out << quorvin::json::spaced(value);
}

NLOHMANN_JSON_NAMESPACE_END

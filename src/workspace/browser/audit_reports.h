#pragma once

#include <vector>

#include "base/json.h"

namespace quorvin::workspace {

/// A Markdown file of .delvare/audit that assesses the project's code. The server writes none of them.
struct AuditReport {
  std::string id;           ///< The file's stem, by convention the time of its creation.
  std::int64_t created_at;  ///< In Unix seconds.
  std::string summary;
  Path path;
};

void to_json(Json& json, const AuditReport& report);

/// By name, descending.
std::vector<AuditReport> list_audit_reports(const Path& project_dir);

}  // namespace quorvin::workspace

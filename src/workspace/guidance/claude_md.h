#pragma once

#include "os/path.h"

// CLAUDE.md, the coding CLI's guide to a project. Each function tells whether it wrote the file, and may throw: a guide
// is never worth a caller's own work, so catch and log.
namespace quorvin::workspace {

/// From project-meta.json. A file that the user wrote is left alone.
bool generate_claude_md(const Path& project_dir);

/// From a look at the project's files, when there is no CLAUDE.md yet. The result counts as the user's own.
bool generate_claude_md_from_scan(const Path& project_dir);

/// The first of the two for a project that has a project-meta.json, else the second.
bool maybe_generate_claude_md(const Path& project_dir);
/// The same, with a failure only logged.
void try_generate_claude_md(const Path& project_dir);

}  // namespace quorvin::workspace

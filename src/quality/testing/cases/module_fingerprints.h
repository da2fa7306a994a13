#pragma once

#include <string>
#include <vector>

#include "os/path.h"

namespace quorvin::quality {

/// 16 hexadecimal digits that depend neither on line endings nor on malformed bytes. Empty for an unreadable file.
std::string compute_file_hash(const Path& file);
/// Empty for no files.
std::string compute_module_hash(const std::vector<Path>& files);

struct ModuleFingerprint {
  std::string key;
  std::string hash;
};

/// Of "backend_api", "frontend" and "backend_core".
std::vector<ModuleFingerprint> fingerprint_modules(const Path& project_dir);

}  // namespace quorvin::quality

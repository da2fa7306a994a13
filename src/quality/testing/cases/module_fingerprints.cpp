#include "quality/testing/cases/module_fingerprints.h"

#include "base/crypto.h"
#include "base/files.h"
#include "base/text.h"

namespace quorvin::quality {
namespace {

constexpr std::size_t HASH_DIGITS = 16;

struct Module {
  const char* key;
  const char* extension;
  std::vector<const char*> folders;
};

const Module MODULES[] = {
    {"backend_api", ".py", {"backend/api", "backend/routers"}},
    {"frontend", ".tsx", {"frontend/src/pages", "frontend/src/components"}},
    {"backend_core", ".py", {"backend/services", "backend/agents", "backend/tools", "backend/utils"}},
};

std::string short_hash(std::string_view text) {
  return sha256_hex(text).substr(0, HASH_DIGITS);
}

/// The replacement characters that the text itself holds stay.
std::string without_malformed(std::string_view bytes) {
  constexpr std::string_view REPLACEMENT = "\uFFFD";
  auto pieces = text::split(bytes, REPLACEMENT);
  for (std::string& piece : pieces) piece = text::replace_all(text::repair_utf8(piece), REPLACEMENT, "");
  return text::join(pieces, REPLACEMENT);
}

std::vector<Path> files_of(const Module& module, const Path& project_dir) {
  std::vector<Path> found;
  for (const char* folder : module.folders) {
    for (Path& file : files::list_recursively(project_dir / folder)) {
      if (file.extension() == module.extension) found.push_back(std::move(file));
    }
  }
  return found;
}

}  // namespace

std::string compute_file_hash(const Path& file) {
  try {
    const std::string content = without_malformed(os::read_file(file));
    return short_hash(text::replace_all(text::replace_all(content, "\r\n", "\n"), "\r", "\n"));
  } catch (const std::system_error&) {
    return "";
  }
}

std::string compute_module_hash(const std::vector<Path>& files) {
  std::string hashes;
  for (const Path& file : files) hashes += compute_file_hash(file);
  return files.empty() ? "" : short_hash(hashes);
}

std::vector<ModuleFingerprint> fingerprint_modules(const Path& project_dir) {
  std::vector<ModuleFingerprint> fingerprints;
  for (const Module& module : MODULES) {
    fingerprints.push_back({module.key, compute_module_hash(files_of(module, project_dir))});
  }
  return fingerprints;
}

}  // namespace quorvin::quality

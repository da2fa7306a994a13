#include "base/store.h"

#include <map>

#include "base/files.h"

namespace quorvin {

std::unique_lock<std::recursive_mutex> lock_file(const Path& file) {
  static std::mutex table_mutex;
  static std::map<Path::string_type, std::recursive_mutex> by_real_path;
  // Resolving links takes longer than many a write, so an absolute name is resolved only the first time.
  static std::map<Path::string_type, std::recursive_mutex*> by_name;

  std::unique_lock table_lock(table_mutex);
  if (const auto known = by_name.find(file.native()); known != by_name.end()) {
    std::recursive_mutex& mutex = *known->second;
    table_lock.unlock();
    return std::unique_lock(mutex);
  }
  table_lock.unlock();
  std::error_code error;
  const Path real = fs::weakly_canonical(file, error);
  table_lock.lock();
  std::recursive_mutex& mutex = by_real_path[(error ? file : real).native()];
  if (!error && file.is_absolute()) by_name.emplace(file.native(), &mutex);
  table_lock.unlock();
  return std::unique_lock(mutex);
}

JsonStore::JsonStore(Path file, Json empty, IfDamaged if_damaged, os::Access access)
    : file_(std::move(file)), empty_(std::move(empty)), if_damaged_(if_damaged), access_(access) {}

Json JsonStore::load() const {
  try {
    if (!fs::exists(file_)) return empty_;
    Json document = json::parse(os::read_file(file_));
    if (!empty_.is_null() && document.type() != empty_.type()) {
      throw json::ParseError(fmt::format("expected an {}, found: {}", empty_.type_name(), document.type_name()));
    }
    return document;
  } catch (const std::runtime_error&) {
    if (if_damaged_ == IfDamaged::fail) throw;
    return empty_;
  }
}

void JsonStore::save(const Json& document) const {
  const auto lock = lock_file(file_);
  os::replace_file(file_, json::pretty(document), access_);
}

void JsonStore::save_if_changed(const Json& document, const std::string& before) const {
  if (json::compact(document) != before) save(document);
}

}  // namespace quorvin

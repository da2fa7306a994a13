#pragma once

#include <mutex>
#include <type_traits>

#include "base/json.h"
#include "os/file.h"

namespace quorvin {

/// The process-wide lock of one file, by whichever name it is reached. Whoever reads, changes and writes a file holds
/// it throughout. A thread may take it again. An absolute name keeps the file it first led to, even when a link on its
/// way is pointed elsewhere later.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_file(const Path& file);

/// A JSON document in a file, written whole and atomically. The object holds no content, so make one where needed.
class JsonStore {
 public:
  /// What a file stands for that can't be read, doesn't parse, or holds another JSON type than the empty document.
  enum class IfDamaged {
    fail,        ///< json::ParseError or std::system_error, and the file is left for its owner to mend.
    read_empty,  ///< The empty document, which the next change then builds on.
  };

  /// `empty` is what a missing file stands for; null there admits documents of any type.
  JsonStore(Path file, Json empty, IfDamaged if_damaged, os::Access access = os::Access::usual);

  const Path& file() const { return file_; }

  Json load() const;
  void save(const Json& document) const;

  /// Loads, lets `change` edit the document and saves it, all under the file's lock; returns what `change` returns.
  /// Nothing is written when `change` throws or leaves the document as it was.
  template <class Change>
  auto update(Change&& change) const {
    const auto lock = lock_file(file_);
    Json document = load();
    const std::string before = json::compact(document);
    if constexpr (std::is_void_v<std::invoke_result_t<Change, Json&>>) {
      change(document);
      save_if_changed(document, before);
    } else {
      auto result = change(document);
      save_if_changed(document, before);
      return result;
    }
  }

 private:
  void save_if_changed(const Json& document, const std::string& before) const;

  Path file_;
  Json empty_;
  IfDamaged if_damaged_;
  os::Access access_;
};

}  // namespace quorvin

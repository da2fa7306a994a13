#pragma once

#include <string>
#include <vector>

#include "base/store.h"

namespace quorvin::quality {

/// JSON objects, which the web interface may have given any members.
using Records = std::vector<Json>;

/// These two give the first with that id, if any.
Json* find_record(Records& records, const Json& id);
std::optional<Json> take_record(Records records, const Json& id);

/// The prefix and a number of at least three digits, above the count of the records and above each one's number.
std::string next_record_id(const Records& records, std::string_view prefix);

/// A file that holds one list of records under a key. A damaged one makes each operation throw, and is left as it is.
class RecordFile {
 public:
  RecordFile(Path file, std::string key);

  const Path& file() const { return store_.file(); }

  Records load() const;
  std::optional<Json> find(const Json& id) const { return take_record(load(), id); }

  /// See JsonStore::update.
  template <class Change>
  auto update(Change&& change) const {
    return store_.update([&](Json& document) { return change(list_in(document)); });
  }

  /// Removes all with that id; false when there is none.
  bool remove(const Json& id) const;

 private:
  Records& list_in(Json& document) const;

  std::string key_;
  JsonStore store_;
};

}  // namespace quorvin::quality

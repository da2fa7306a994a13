#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <optional>

#include "core/usage/usage_db.h"

struct sqlite3_stmt;

namespace quorvin::core {

/// The first and last record of a part of the table, by id.
struct IdRange {
  std::int64_t first;
  std::int64_t last;
};

/// The connections of one query. The first has waited for what was queued before the query; those for further parts
/// open at once, from any thread, and what was queued meanwhile is not the query's anyway.
struct UsageReaders {
  Database::Connection first;
  std::function<Database::Connection()> more;
};

/// The result of one query over the usage records, read row by row. Columns are read by their place in the result,
/// without a copy: a text stays valid until the next row.
class UsageRows {
 public:
  /// In `sql`, {filter} stands for the query's conditions, and those of `ids` when given, and {cost} for a record's
  /// cost in its display currency. A stop makes next() throw.
  UsageRows(Database::Connection connection, std::string_view sql, const UsageQuery& query, std::stop_token stop,
            std::optional<IdRange> ids = std::nullopt);
  UsageRows(const UsageRows&) = delete;
  ~UsageRows();

  bool next();

  bool is_null(int column) const;
  // Null reads as 0 or as the empty text.
  std::int64_t integer(int column) const;
  double number(int column) const;
  std::string_view text(int column) const;

 private:
  std::stop_token stop_;
  Database::Connection connection_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace quorvin::core

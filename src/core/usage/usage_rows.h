#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/usage/usage_db.h"

namespace quorvin::core {

/// The result of one query over the usage records, read row by row.
class UsageRows {
 public:
  /// In `sql`, {filter} stands for the query's conditions, {cost} for a record's cost in its display currency and
  /// {tokens} for all of a record's tokens. A stop makes next() throw.
  UsageRows(Database::Connection connection, std::string_view sql, const UsageQuery& query, std::stop_token stop);
  UsageRows(const UsageRows&) = delete;

  bool next() { return statement_.executeStep(); }

  // Null reads as 0 or as the empty text.
  std::int64_t integer(const char* column) const { return statement_.getColumn(column).getInt64(); }
  double number(const char* column) const { return statement_.getColumn(column).getDouble(); }
  std::string text(const char* column) const { return statement_.getColumn(column).getString(); }

 private:
  std::stop_token stop_;
  Database::Connection connection_;
  SQLite::Statement statement_;
};

}  // namespace quorvin::core

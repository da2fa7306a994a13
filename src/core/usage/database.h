#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "os/path.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace quorvin::core {

/// db.sqlite, with the usage records and the exchange-rate log. The file is opened, and its schema brought up to date,
/// at the first use. Failures throw.
///
/// All threads write through one connection, so they queue here and not in SQLite's busy loop.
class Database {
 public:
  using Connection = SQLite::Database;

  Database();
  ~Database();

  /// Runs and commits one statement, which is prepared only once; `bind` gives it its values.
  void execute(std::string_view sql, const std::function<void(SQLite::Statement&)>& bind);
  /// Commits what `change` does, or nothing when it throws.
  void transact(const std::function<void(Connection&)>& change);

  /// A connection of the caller's own, whose queries hold up no writer however long they take.
  Connection open_reader();

 private:
  Connection& writer();

  const Path file_;
  std::atomic<bool> has_schema_ = false;

  std::mutex mutex_;
  std::unique_ptr<Connection> writer_;
  std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> prepared_;
};

}  // namespace quorvin::core

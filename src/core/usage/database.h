#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "os/path.h"

namespace SQLite {
class Database;
}

namespace quorvin::core {

/// db.sqlite, with the usage records and the exchange-rate log. The file is opened, and its schema brought up to date,
/// at the first use. Failures throw.
class Database {
 public:
  using Connection = SQLite::Database;

  Database();
  ~Database();

  /// Runs `change` on the one connection that writes, so that writers queue here and not in SQLite's busy loop.
  void write(const std::function<void(Connection&)>& change);

  /// A connection of the caller's own, whose queries hold up no writer however long they take.
  Connection open_reader();

 private:
  const Path file_;

  std::mutex mutex_;
  std::unique_ptr<Connection> writer_;
  std::atomic<bool> has_schema_ = false;
};

}  // namespace quorvin::core

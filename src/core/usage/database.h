#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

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
///
/// Statements that nobody waits for are queued and committed in groups, by a thread of the database's own: one commit
/// writes each changed page once, whatever the number of rows. Everything else here first waits for what was queued
/// before it, so a reader never misses a row that was queued before its query.
class Database {
 public:
  using Connection = SQLite::Database;
  using Value = std::variant<std::int64_t, double, std::string>;

  Database();
  ~Database();  ///< Commits what is still queued.

  /// Queues one statement, a literal, with the values of its parameters; returns at once. A failure is logged.
  void execute_soon(std::string_view sql, std::vector<Value> values);

  /// Runs and commits one statement, which is prepared only once; `bind` gives it its values.
  void execute(std::string_view sql, const std::function<void(SQLite::Statement&)>& bind);
  /// Commits what `change` does, or nothing when it throws.
  void transact(const std::function<void(Connection&)>& change);

  /// A connection of the caller's own, whose queries hold up no writer however long they take.
  Connection open_reader();
  /// One more for a query that reads in parts, once its first connection has waited: opens at once.
  Connection open_further_reader();

 private:
  struct Queued {
    std::string_view sql;
    std::vector<Value> values;
  };

  Connection& writer();
  SQLite::Statement& prepared(std::string_view sql);
  /// Returns once every statement queued before the call is committed, or has failed.
  void catch_up();
  void commit_queued(const std::stop_token& stop);
  void commit(const std::vector<Queued>& statements);

  const Path file_;
  std::atomic<bool> has_schema_ = false;

  std::mutex mutex_;  ///< Of the writer and its statements.
  std::unique_ptr<Connection> writer_;
  std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> prepared_;

  std::mutex queue_mutex_;
  std::condition_variable_any work_queued_;
  std::condition_variable caught_up_;
  std::vector<Queued> queue_;
  std::uint64_t queued_ = 0;  ///< Since the start: how many statements were queued, and how many are done with.
  std::uint64_t done_ = 0;
  std::jthread committer_;  ///< Last, so that it stops before the rest is gone.
};

}  // namespace quorvin::core

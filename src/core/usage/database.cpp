#include "core/usage/database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <utility>

#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.db.usage_db");

constexpr int BUSY_TIMEOUT_MS = 5000;

// With a write-ahead log, NORMAL spares each commit a disk flush: a power cut may cost the last rows, never the file.
// A file of an earlier version gets what it lacks here, at its first opening: idx_usage_session_time, which holds the
// tool calls and messages of each session in time order with all that the top tools read of them, takes seconds then
// for a year of records.
constexpr const char* SETUP = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS usage_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  event_type TEXT NOT NULL,
  input_tokens INTEGER DEFAULT 0,
  output_tokens INTEGER DEFAULT 0,
  cache_read_tokens INTEGER DEFAULT 0,
  cache_creation_tokens INTEGER DEFAULT 0,
  cost_usd REAL DEFAULT 0,
  model TEXT DEFAULT '',
  provider TEXT DEFAULT '',
  agent_type TEXT DEFAULT '',
  tool_name TEXT DEFAULT '',
  session_id TEXT DEFAULT '',
  extra TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_usage_project ON usage_records (project_id);
CREATE INDEX IF NOT EXISTS idx_usage_ts ON usage_records (timestamp);
CREATE INDEX IF NOT EXISTS idx_usage_type ON usage_records (event_type);
CREATE INDEX IF NOT EXISTS idx_usage_session_time ON usage_records (session_id, timestamp, event_type, id, tool_name,
  project_id, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens)
  WHERE event_type IN ('agent_usage', 'tool_call');
CREATE TABLE IF NOT EXISTS exchange_rate_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp TEXT NOT NULL,
  base TEXT NOT NULL DEFAULT 'USD',
  rates TEXT NOT NULL,
  source TEXT DEFAULT 'api'
);
CREATE TABLE IF NOT EXISTS _data_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied TEXT NOT NULL
);
)";

/// The columns of usage_records that older files lack.
constexpr std::array<std::pair<const char*, const char*>, 2> LATER_COLUMNS = {{
    {"currency", "TEXT DEFAULT 'USD'"},
    {"exchange_rate", "REAL DEFAULT 1.0"},
}};

bool has_column(const SQLite::Database& connection, const char* name) {
  SQLite::Statement column(connection, "SELECT 1 FROM pragma_table_info('usage_records') WHERE name = ?");
  column.bind(1, name);
  return column.executeStep();
}

SQLite::Database open(const Path& file, int mode) {
  return {to_utf8(file), mode | SQLite::OPEN_NOMUTEX, BUSY_TIMEOUT_MS};
}

}  // namespace

Database::Database()
    : file_(data_dir() / "db.sqlite"), committer_([this](const std::stop_token& stop) { commit_queued(stop); }) {}

Database::~Database() = default;

void Database::execute_soon(std::string_view sql, std::vector<Value> values) {
  {
    const std::lock_guard lock(queue_mutex_);
    queue_.push_back({sql, std::move(values)});
    ++queued_;
  }
  work_queued_.notify_one();
}

void Database::execute(std::string_view sql, const std::function<void(SQLite::Statement&)>& bind) {
  catch_up();
  const std::lock_guard lock(mutex_);
  SQLite::Statement& statement = prepared(sql);
  bind(statement);
  statement.exec();
}

void Database::transact(const std::function<void(Connection&)>& change) {
  catch_up();
  const std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(writer(), SQLite::TransactionBehavior::IMMEDIATE);
  change(writer());
  transaction.commit();
}

Database::Connection Database::open_reader() {
  catch_up();
  if (!has_schema_) {
    const std::lock_guard lock(mutex_);
    writer();
  }
  return open_further_reader();
}

Database::Connection Database::open_further_reader() {
  return open(file_, SQLite::OPEN_READONLY);
}

SQLite::Statement& Database::prepared(std::string_view sql) {
  auto known = prepared_.find(sql);
  if (known == prepared_.end()) {
    known = prepared_.emplace(sql, std::make_unique<SQLite::Statement>(writer(), std::string(sql))).first;
  }
  SQLite::Statement& statement = *known->second;
  statement.tryReset();  // reset() would throw the last run's failure once more.
  statement.clearBindings();
  return statement;
}

void Database::catch_up() {
  std::unique_lock lock(queue_mutex_);
  const std::uint64_t before = queued_;
  caught_up_.wait(lock, [&] { return done_ >= before; });
}

void Database::commit_queued(const std::stop_token& stop) {
  std::unique_lock lock(queue_mutex_);
  // Once stopped, the wait returns at once for as long as anything is queued.
  while (work_queued_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    const std::vector<Queued> statements = std::exchange(queue_, {});
    lock.unlock();
    commit(statements);
    lock.lock();
    done_ += statements.size();
    caught_up_.notify_all();
  }
}

void Database::commit(const std::vector<Queued>& statements) try {
  const std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(writer(), SQLite::TransactionBehavior::IMMEDIATE);
  for (const Queued& queued : statements) {
    try {
      SQLite::Statement& statement = prepared(queued.sql);
      int index = 0;
      for (const Value& value : queued.values) {
        std::visit([&](const auto& bound) { statement.bind(++index, bound); }, value);
      }
      statement.exec();
    } catch (const SQLite::Exception& error) {
      // A full disk or a failed read rolls the whole transaction back; a wrong value fails its own row.
      if (sqlite3_get_autocommit(writer().getHandle()) != 0) throw;
      logger.debug("Failed to run a queued statement: {}", error.what());
    }
  }
  transaction.commit();
} catch (const std::exception& error) {
  logger.warning("Failed to commit {} queued statements: {}", statements.size(), error.what());
}

Database::Connection& Database::writer() {
  if (writer_) return *writer_;
  fs::create_directories(file_.parent_path());
  auto connection = std::make_unique<Connection>(open(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
  connection->exec(SETUP);
  for (const auto& [name, definition] : LATER_COLUMNS) {
    if (has_column(*connection, name)) continue;
    connection->exec(fmt::format("ALTER TABLE usage_records ADD COLUMN {} {}", name, definition));
  }
  writer_ = std::move(connection);
  has_schema_ = true;
  return *writer_;
}

}  // namespace quorvin::core

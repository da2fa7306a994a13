#include "core/usage/usage_db.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <thread>

#include "core/settings/config.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::sandbox;

std::int64_t rows_in_file() {
  SQLite::Database file(to_utf8(sandbox().data_dir() / "db.sqlite"), SQLite::OPEN_READONLY);
  SQLite::Statement count(file, "SELECT COUNT(*) FROM usage_records");
  count.executeStep();
  return count.getColumn(0).getInt64();
}

class Usage : public testing::Test {
 protected:
  Config config;
  Database database;
  Pricing pricing{config, database};
  UsageDb usage{database, pricing};
};

TEST_F(Usage, EveryQueryFindsWhatWasRecordedBeforeIt) {
  constexpr int WRITERS = 4, EVENTS = 250;
  std::vector<std::jthread> writers;
  for (int writer = 0; writer < WRITERS; ++writer) {
    writers.emplace_back([&] {
      for (int event = 0; event < EVENTS; ++event) {
        usage.record_event("p", "tool_call", {{"name", "Read"}});
        if (event % 50 == 0) database.execute_soon("INSERT INTO no_such_table VALUES (?)", {std::int64_t{1}});
      }
    });
  }
  writers.clear();
  EXPECT_EQ(usage.get_usage_summary({.project_id = "p"}).tool_calls, WRITERS * EVENTS);  // The failures lost no row.

  for (int round = 1; round <= 20; ++round) {
    usage.record_event("p", "agent_usage", {{"input_tokens", 1}});
    EXPECT_EQ(usage.get_usage_summary({.project_id = "p"}).tokens.input, round);
  }
}

// Over ids this far apart a query over all projects reads its records in parts, side by side, while more come in.
TEST_F(Usage, ARecordCommittedDuringAReadInPartsCountsOnceOrNotAtAll) {
  constexpr int EVENTS = 3000;
  for (int event = 0; event < 4; ++event) usage.record_event("p", "agent_usage", {{"input_tokens", 1}});
  database.execute("UPDATE usage_records SET id = id * 200000", [](SQLite::Statement&) {});
  std::atomic<std::int64_t> begun = 4, recorded = 4;
  std::jthread writer([&] {
    while (begun < EVENTS) {
      ++begun;
      usage.record_event(fmt::format("p{}", begun % 3), "agent_usage", {{"input_tokens", 1}});
      ++recorded;
    }
  });
  for (std::int64_t before = 0; before < EVENTS;) {
    before = recorded;
    const std::int64_t messages = usage.get_usage_summary({}).messages;
    EXPECT_GE(messages, before);
    EXPECT_LE(messages, begun);
  }
}

TEST_F(Usage, WhatIsQueuedAtTheEndIsCommitted) {
  {
    Database closing;
    for (int event = 0; event < 500; ++event) {
      closing.execute_soon("INSERT INTO usage_records (project_id, timestamp, event_type) VALUES (?, ?, 'error')",
                           {std::string("p"), std::string("2025-03-01T10:00:00+00:00")});
    }
  }
  EXPECT_EQ(rows_in_file(), 500);
}

}  // namespace
}  // namespace quorvin::core

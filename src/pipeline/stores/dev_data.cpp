#include "pipeline/stores/dev_data.h"

#include <algorithm>

#include "base/files.h"
#include "base/store.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.dev_data");

constexpr std::ptrdiff_t HISTORY_DAYS = 30;

Path get_dev_dir(const Path& project_dir) {
  Path folder = core::hidden_dir(project_dir) / "dev";
  std::error_code ignored;  // It shows when a file is written.
  fs::create_directories(folder, ignored);
  return folder;
}

Json zero_stats() {
  return {{"total_sessions", 0}, {"total_tokens", 0}, {"last_updated", nullptr}, {"history", Json::array()}};
}

JsonStore stats_store(const Path& project_dir) {
  return {get_dev_dir(project_dir) / "stats.json", zero_stats(), JsonStore::IfDamaged::fail};
}

JsonStore pause_reason_store(const Path& project_dir) {
  return {get_dev_dir(project_dir) / "pause-reason.json", Json::object(), JsonStore::IfDamaged::fail};
}

Path initialization_mark(const Path& project_dir) {
  return get_dev_dir(project_dir) / "initialization-unchecked";
}

Json load_dev_stats(const JsonStore& store) {
  try {
    return store.load();
  } catch (const std::runtime_error& error) {
    logger.error("读取统计数据失败: {}", error.what());
    return zero_stats();
  }
}

void save_dev_stats(const JsonStore& store, Json& stats) {
  stats["last_updated"] = time::local_iso();
  try {
    store.save(stats);
  } catch (const std::system_error& error) {
    logger.error("保存统计数据失败: {}", error.what());
  }
}

DevTotals totals_of(const Json& stats) {
  return {json::integer(stats, "total_sessions"), json::integer(stats, "total_tokens")};
}

void add_to(Json& counters, const std::string& name, std::int64_t amount) {
  counters[name] = json::integer(counters, name) + amount;
}

void count_in_history(Json& history, std::int64_t tokens) {
  auto& days = history.get_ref<Json::array_t&>();
  const std::string date = time::local("%Y-%m-%d");
  const auto found = std::ranges::find(days, date, [](const Json& day) { return json::text(day, "date"); });
  Json& today = found != days.end() ? *found : days.emplace_back(Json{{"date", date}});
  add_to(today, "sessions", 1);
  add_to(today, "tokens", tokens);
  if (std::ssize(days) > HISTORY_DAYS) days.erase(days.begin(), days.end() - HISTORY_DAYS);
}

}  // namespace

void to_json(Json& json, const DevTotals& totals) {
  json = {{"total_sessions", totals.total_sessions}, {"total_tokens", totals.total_tokens}};
}

DevTotals get_current_stats(const Path& project_dir) {
  return totals_of(load_dev_stats(stats_store(project_dir)));
}

DevTotals increment_session(const Path& project_dir, std::int64_t tokens) {
  const JsonStore store = stats_store(project_dir);
  const auto lock = lock_file(store.file());
  Json stats = load_dev_stats(store);
  add_to(stats, "total_sessions", 1);
  add_to(stats, "total_tokens", tokens);
  count_in_history(json::ensure_array(stats, "history"), tokens);
  save_dev_stats(store, stats);
  return totals_of(stats);
}

void save_pause_reason(const Path& project_dir, std::string_view reason, const Json& detail) {
  try {
    pause_reason_store(project_dir)
        .save({{"reason", reason}, {"detail", json::as_object(detail)}, {"timestamp", time::local_iso()}});
  } catch (const std::system_error& error) {
    logger.error("保存暂停原因失败: {}", error.what());
  }
}

std::optional<Json> load_pause_reason(const Path& project_dir) {
  try {
    Json reason = pause_reason_store(project_dir).load();
    if (!reason.empty()) return std::optional<Json>(std::in_place, std::move(reason));
  } catch (const std::runtime_error& error) {
    logger.error("读取暂停原因失败: {}", error.what());
  }
  return std::nullopt;
}

void clear_pause_reason(const Path& project_dir) {
  std::error_code error;
  fs::remove(pause_reason_store(project_dir).file(), error);
  if (error) logger.error("清除暂停原因失败: {}", error.message());
}

void set_initialization_unchecked(const Path& project_dir, bool unchecked) {
  const Path mark = initialization_mark(project_dir);
  try {
    if (unchecked) {
      os::replace_file(mark, "");
    } else {
      fs::remove(mark);
    }
  } catch (const std::system_error& error) {
    logger.error("保存初始化检查标记失败: {}", error.what());
  }
}

bool is_initialization_unchecked(const Path& project_dir) {
  return files::exists(initialization_mark(project_dir));
}

}  // namespace quorvin::pipeline

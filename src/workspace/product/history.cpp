#include "workspace/product/history.h"

#include <algorithm>

#include "base/store.h"
#include "base/time.h"
#include "workspace/product/product_dir.h"

namespace quorvin::workspace {
namespace {

constexpr const char* MESSAGES = "conversations";

Path single_file(const Path& project_dir) {
  return product_dir(project_dir) / "conversations.json";
}

Path window_histories(const Path& project_dir) {
  return product_dir(project_dir) / "conversations";
}

Json messages_in(const Path& file) {
  const Json history = JsonStore(file, Json::object(), JsonStore::IfDamaged::read_empty).load();
  return json::array(history, MESSAGES);
}

Json merged_window_histories(const Path& project_dir) {
  Json::array_t merged;
  for (const Path& file : files::list(window_histories(project_dir))) {
    if (file.extension() != ".json") continue;
    for (Json& message : messages_in(file)) merged.push_back(std::move(message));
  }
  std::ranges::stable_sort(merged, {}, [](const Json& message) { return json::text(message, "timestamp"); });
  return merged;
}

}  // namespace

Json whole_history(const Path& project_dir) {
  Json messages = messages_in(single_file(project_dir));
  return messages.empty() ? merged_window_histories(project_dir) : std::move(messages);
}

void save_conversation(const Path& project_dir, Json message) {
  init_product_dir(project_dir);
  JsonStore(single_file(project_dir), Json::object(), JsonStore::IfDamaged::fail).update([&](Json& history) {
    Json& messages = json::ensure_array(history, MESSAGES);
    message.emplace("id", fmt::format("msg_{:04}", messages.size() + 1));
    message.emplace("timestamp", time::local_iso());
    messages.push_back(std::move(message));
  });
}

Json load_conversations(const Path& project_dir, std::int64_t offset, std::int64_t limit) {
  init_product_dir(project_dir);
  Json messages = whole_history(project_dir);
  if (limit <= 0) return messages;

  // A negative offset pushes the page out past the newest message.
  const auto total = static_cast<std::int64_t>(messages.size());
  const std::int64_t end = total - std::clamp<std::int64_t>(offset, 0, total);
  const std::int64_t count = std::clamp<std::int64_t>(offset < 0 ? limit + offset : limit, 0, end);
  return Json::array_t(messages.begin() + (end - count), messages.begin() + end);
}

std::size_t load_conversations_total(const Path& project_dir) {
  return whole_history(project_dir).size();
}

Json load_window_conversations(const Path& project_dir, std::string_view window_id) {
  if (!files::is_plain_name(window_id)) return Json::array();
  return messages_in(window_histories(project_dir) / to_path(fmt::format("{}.json", window_id)));
}

void clear_conversations(const Path& project_dir) {
  init_product_dir(project_dir);
  JsonStore(single_file(project_dir), Json::object(), JsonStore::IfDamaged::fail).save({{MESSAGES, Json::array()}});
}

}  // namespace quorvin::workspace

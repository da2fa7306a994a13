#include "chat/windows/window_store.h"

#include <array>

#include "base/crypto.h"
#include "base/text.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::chat {
namespace {

constexpr core::Logger logger("backend.services.window_manager");

constexpr const char* WINDOWS = "windows";
constexpr const char* ACTIVE = "active_window_id";
constexpr const char* MESSAGES = "conversations";
constexpr const char* MIGRATED_ID = "win_default";

constexpr std::size_t PREVIEW_LENGTH = 50;
constexpr std::size_t TITLE_LENGTH = 20;

Json empty_index() {
  return {{WINDOWS, Json::array()}, {ACTIVE, nullptr}};
}

Json read_tolerantly(const Path& file) {
  return JsonStore(file, Json::object(), JsonStore::IfDamaged::read_empty).load();
}

void add_defaults(Json& record) {
  static const Json defaults = {{"state", "inactive"},  {"last_runner_pid", nullptr}, {"last_active_at", nullptr},
                                {"suspend_reason", ""}, {"last_error", ""},           {"is_active", false}};
  for (const auto& [key, value] : defaults.items()) record.emplace(key, Json(value));
}

Json new_record(std::string_view id, std::string_view title) {
  const std::string now = time::utc_iso();
  Json record = {{"id", id},          {"title", title},     {"session_id", ""},           {"created_at", now},
                 {"updated_at", now}, {"message_count", 0}, {"last_message_preview", ""}, {"is_active", false}};
  add_defaults(record);
  return record;
}

std::string preview_of(const Json& message) {
  return text::first(json::as_text(message).value_or(""), PREVIEW_LENGTH);
}

}  // namespace

std::string_view to_string(WindowState state) {
  constexpr std::array names{"inactive", "activating", "active", "suspended", "closed"};
  return names.at(static_cast<std::size_t>(state));
}

bool is_legal_window_id(std::string_view id) {
  return files::is_plain_name(fmt::format("{}.json", id));
}

WindowStore::WindowStore(const Path& project_dir, std::string module)
    : module_(std::move(module)),
      folder_(core::hidden_dir(project_dir) / to_path(module_)),
      index_(folder_ / "windows.json", empty_index(), JsonStore::IfDamaged::fail) {}

Json WindowStore::load() const {
  Json index = read_index().value_or(empty_index());
  for (Json& record : index[WINDOWS]) add_defaults(record);
  return index;
}

Json WindowStore::create_window(std::string_view title) const {
  const std::string id = "win_" + random_hex(12);
  Json record = new_record(id, title.empty() ? "新对话" : title);
  conversation(id).save({{MESSAGES, Json::array()}});
  update([&](Json& index) {
    index[WINDOWS].insert(index[WINDOWS].begin(), record);
    index[ACTIVE] = id;
    return true;
  });
  return record;
}

bool WindowStore::rename_window(std::string_view id, std::string_view title) const {
  return update_window(id, [&](Json& record) { record["title"] = title; });
}

void WindowStore::set_active_window(std::string_view id) const {
  if (!is_legal_window_id(id)) return;
  update([&](Json& index) {
    index[ACTIVE] = id;
    return true;
  });
}

void WindowStore::remove_window(std::string_view id) const {
  if (!is_legal_window_id(id)) return;
  update([&](Json& index) {
    auto& records = index[WINDOWS].get_ref<Json::array_t&>();
    std::erase_if(records, [&](const Json& record) { return json::text(record, "id") == id; });
    if (json::text(index, ACTIVE) == id) index[ACTIVE] = records.empty() ? Json() : json::at(records.front(), "id");
    return true;
  });
  fs::remove(conversation(id).file());
}

std::string WindowStore::session_id(std::string_view id) const {
  const Json index = load();
  for (const Json& record : json::array(index, WINDOWS)) {
    if (json::text(record, "id") == id) return json::text(record, "session_id");
  }
  return "";
}

void WindowStore::save_session_id(std::string_view id, std::string_view session_id) const {
  update_window(id, [&](Json& record) { record["session_id"] = session_id; });
}

std::optional<std::string> WindowStore::move(std::string_view id, WindowState state, std::string_view reason,
                                             std::optional<int> pid) const {
  std::optional<std::string> previous;
  update_window(id, [&](Json& record) {
    add_defaults(record);
    previous = json::display(record, "state");
    const bool active = state == WindowState::active || state == WindowState::activating;
    record["state"] = to_string(state);
    record["is_active"] = active;
    if (active) record["last_active_at"] = time::utc_iso();
    if (pid) record["last_runner_pid"] = *pid;
    if (reason.empty()) return;
    if (state == WindowState::suspended) record["suspend_reason"] = reason;
    if (state == WindowState::closed) record["last_error"] = reason;
  });
  return previous;
}

std::optional<std::string> WindowStore::note_message(std::string_view id, const Json& message) const {
  const std::string words = text::trim(json::as_text(message).value_or(""));
  std::optional<std::string> title;
  update_window(id, [&](Json& record) {
    const std::int64_t count = json::integer(record, "message_count");
    record["updated_at"] = time::utc_iso();
    record["message_count"] = count + 2;
    record["last_message_preview"] = preview_of(message);
    if (count != 0 || words.empty()) return;
    title = text::shorten(words, TITLE_LENGTH);
    record["title"] = *title;
  });
  return title;
}

Json WindowStore::save_conversation(std::string_view id, Json message) const {
  if (!is_legal_window_id(id)) return message;
  conversation(id).update([&](Json& history) {
    Json& messages = json::ensure_array(history, MESSAGES);
    message.emplace("id", fmt::format("msg_{:04}", messages.size() + 1));
    message.emplace("timestamp", time::utc_iso());
    messages.push_back(message);
  });
  return message;
}

Json WindowStore::load_conversations(std::string_view id) const {
  if (!is_legal_window_id(id)) return Json::array();
  const Json history = read_tolerantly(conversation(id).file());
  return json::array(history, MESSAGES);
}

void WindowStore::migrate_if_needed() const {
  const auto lock = lock_file(index_.file());
  if (files::exists(index_.file())) return;

  // The assistant used to keep a whole product workspace in its folder.
  const Path old_folder = module_ == ASSISTANT_MODULE ? core::hidden_dir(folder_) / PRODUCT_MODULE : folder_;
  const Path old_file = old_folder / "conversations.json";
  const Json old_history = read_tolerantly(old_file);
  const Json& messages = json::array(old_history, MESSAGES);
  if (messages.empty()) return index_.save(empty_index());

  conversation(MIGRATED_ID).save({{MESSAGES, messages}});
  index_.save({{WINDOWS, Json::array({migrated_window(messages)})}, {ACTIVE, MIGRATED_ID}});
  if (const Path backup = old_folder / "conversations.json.bak"; !files::exists(backup)) fs::rename(old_file, backup);
  logger.info("已迁移 {} 对话到多窗口格式: {} 条消息", module_, messages.size());
}

Json WindowStore::migrated_window(const Json& messages) const {
  Json record = new_record(MIGRATED_ID, "默认对话");
  record.erase("is_active");
  if (module_ == PRODUCT_MODULE) {
    record["session_id"] = json::text(read_tolerantly(folder_ / "session.json"), "session_id");
  }
  record["created_at"] = json::value_or(messages.front(), "timestamp", time::utc_iso());
  record["updated_at"] = json::value_or(messages.back(), "timestamp", time::utc_iso());
  record["message_count"] = messages.size();
  record["last_message_preview"] = preview_of(json::at(messages.back(), "content"));
  return record;
}

bool WindowStore::update(const std::function<bool(Json&)>& change) const {
  const auto lock = lock_file(index_.file());
  const std::optional<Json> stored = read_index();
  Json index = stored.value_or(empty_index());
  if (!change(index)) return false;
  if (!stored) os::replace_file(folder_ / "windows.json.corrupt", os::read_file(index_.file()));
  index_.save(index);
  return true;
}

bool WindowStore::update_window(std::string_view id, const std::function<void(Json&)>& change) const {
  return is_legal_window_id(id) && update([&](Json& index) {
           for (Json& record : index[WINDOWS]) {
             if (json::text(record, "id") != id) continue;
             change(record);
             return true;
           }
           return false;
         });
}

std::optional<Json> WindowStore::read_index() const try {
  Json index = index_.load();
  index.emplace(WINDOWS, Json::array());
  index.emplace(ACTIVE, nullptr);
  if (!index[WINDOWS].is_array()) return std::nullopt;
  std::erase_if(index[WINDOWS].get_ref<Json::array_t&>(), [](const Json& record) { return !record.is_object(); });
  return std::optional<Json>(std::in_place, std::move(index));
} catch (const std::runtime_error&) {
  return std::nullopt;
}

JsonStore WindowStore::conversation(std::string_view id) const {
  return {folder_ / MESSAGES / to_path(fmt::format("{}.json", id)), Json::object(), JsonStore::IfDamaged::fail};
}

}  // namespace quorvin::chat

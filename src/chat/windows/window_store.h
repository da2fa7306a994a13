#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/store.h"

namespace quorvin::chat {

// The chat modules. Each has a folder of its name in a project's hidden folder.
inline constexpr const char* PRODUCT_MODULE = "product";
inline constexpr const char* ASSISTANT_MODULE = "qa";
inline constexpr const char* TESTING_MODULE = "testing_chat";
inline constexpr const char* UAT_MODULE = "uat_chat";

enum class WindowState { inactive, activating, active, suspended, closed };

std::string_view to_string(WindowState state);

/// Whether an id from a client can name a file. With any other, a WindowStore reads and writes nothing.
bool is_legal_window_id(std::string_view id);

/// The files of one chat module of a project: windows.json with the windows' records, and a conversation for each. A
/// damaged windows.json reads as empty, and is kept as windows.json.corrupt once it is replaced.
class WindowStore {
 public:
  WindowStore(const Path& project_dir, std::string module);

  /// {"windows", "active_window_id"}, the newest window first and each with all its fields.
  Json load() const;

  /// Returns the record of the new window, which becomes the active one.
  Json create_window(std::string_view title = "") const;
  /// False for an unknown window.
  bool rename_window(std::string_view id, std::string_view title) const;
  void set_active_window(std::string_view id) const;
  /// With its conversation. WindowManager::delete_window also ends its session.
  void remove_window(std::string_view id) const;

  /// The CLI session to resume; empty when there is none.
  std::string session_id(std::string_view id) const;
  void save_session_id(std::string_view id, std::string_view session_id) const;

  /// Returns the state that it had; none for an unknown window.
  std::optional<std::string> move(std::string_view id, WindowState state, std::string_view reason,
                                  std::optional<int> pid) const;

  /// Counts a message, as it went to the CLI, and its reply. Returns the title when the window got that from it.
  std::optional<std::string> note_message(std::string_view id, const Json& message) const;

  /// Appends, adding "id" and "timestamp" when absent, and returns what was stored. Throws for a damaged file.
  Json save_conversation(std::string_view id, Json message) const;
  /// An array; empty for a file that is missing or damaged.
  Json load_conversations(std::string_view id) const;

  /// Makes a window of the single conversation that a module had before it had windows.
  void migrate_if_needed() const;

 private:
  /// Saves when `change` returns true.
  bool update(const std::function<bool(Json& index)>& change) const;
  /// False for an unknown window.
  bool update_window(std::string_view id, const std::function<void(Json& record)>& change) const;
  /// None for a damaged file.
  std::optional<Json> read_index() const;
  JsonStore conversation(std::string_view id) const;
  Json migrated_window(const Json& messages) const;

  const std::string module_;
  const Path folder_;
  const JsonStore index_;
};

}  // namespace quorvin::chat

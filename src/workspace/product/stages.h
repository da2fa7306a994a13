#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/store.h"

namespace quorvin::workspace {

inline constexpr int STAGE_COUNT = 7;

/// A change to the stages of a window whose id is no file name. Its text is for the client.
struct IllegalWindowId : std::runtime_error {
  IllegalWindowId() : std::runtime_error("非法路径") {}
};

/// How far one product chat window has come: {"current_stage", "stages": {"0": {"completed", "outputs"}, ...}}.
///
/// The changes return the new data. They throw IllegalWindowId, and std::invalid_argument for an unknown stage.
class ProductStages {
 public:
  ProductStages(const Path& project_dir, std::string_view window_id);

  /// Nothing done yet, for a file that is missing or damaged.
  Json load_stages() const;
  /// As a number, whatever form the client gave it.
  std::int64_t current_stage() const;

  /// Stores the id as it comes: 3 or "3".
  Json update_current_stage(const Json& stage_id) const;
  /// Also moves the window on to the stage after it.
  Json complete_stage(std::int64_t stage_id, const std::vector<std::string>& outputs = {}) const;
  Json reset_stages() const;

 private:
  Json change(const std::function<void(Json&)>& edit) const;

  std::optional<JsonStore> store_;  ///< None for an illegal window id.
};

}  // namespace quorvin::workspace

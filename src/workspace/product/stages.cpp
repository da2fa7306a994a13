#include "workspace/product/stages.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "workspace/product/product_dir.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.product_stage_service");

constexpr const char* CURRENT = "current_stage";
constexpr const char* STAGES = "stages";

Json with_all_stages(Json data) {
  Json& stages = json::ensure_object(data, STAGES);
  for (int stage = 0; stage < STAGE_COUNT; ++stage) {
    stages.emplace(std::to_string(stage), Json{{"completed", false}, {"outputs", Json::array()}});
  }
  return data;
}

Json default_data() {
  return with_all_stages({{CURRENT, 0}});
}

std::string require_stage_key(const Json& data, const Json& stage_id) {
  std::string key = json::display(stage_id);
  if (!json::object(data, STAGES).contains(key)) throw std::invalid_argument("无效阶段 ID: " + key);
  return key;
}

}  // namespace

ProductStages::ProductStages(const Path& project_dir, std::string_view window_id) {
  const std::string name = fmt::format("{}_stages.json", window_id);
  if (!files::is_plain_name(name) || text::contains(window_id, "..")) return;
  store_.emplace(product_dir(project_dir) / "windows" / to_path(name), default_data(), JsonStore::IfDamaged::fail);
}

Json ProductStages::load_stages() const {
  if (!store_) return default_data();
  try {
    return with_all_stages(store_->load());
  } catch (const std::runtime_error&) {
    logger.warning("阶段数据损坏，重置: {}", store_->file());
    return default_data();
  }
}

std::int64_t ProductStages::current_stage() const {
  const Json data = load_stages();
  return text::parse_integer(json::text(data, CURRENT)).value_or(json::integer(data, CURRENT));
}

Json ProductStages::update_current_stage(const Json& stage_id) const {
  return change([&](Json& data) {
    require_stage_key(data, stage_id);
    data[CURRENT] = stage_id;
  });
}

Json ProductStages::complete_stage(std::int64_t stage_id, const std::vector<std::string>& outputs) const {
  return change([&](Json& data) {
    Json& stage = json::ensure_object(data[STAGES], require_stage_key(data, stage_id));
    stage["completed"] = true;
    for (const std::string& output : outputs) json::ensure_array(stage, "outputs").push_back(output);
    if (stage_id < STAGE_COUNT - 1) data[CURRENT] = stage_id + 1;
  });
}

Json ProductStages::reset_stages() const {
  return change([](Json& data) { data = default_data(); });
}

Json ProductStages::change(const std::function<void(Json&)>& edit) const {
  if (!store_) throw IllegalWindowId();
  const auto lock = lock_file(store_->file());
  Json data = load_stages();
  edit(data);
  store_->save(data);
  return data;
}

}  // namespace quorvin::workspace

#include "core/ports/port_index.h"

#include "base/time.h"
#include "core/ports/allocation.h"

namespace quorvin::core {
namespace {

PortRecord record_from(const Json& stored) {
  return {.owner = json::text(stored, "project_id"),
          .feature_id = json::as_integer(json::at(stored, "feature_id")),
          .created_at = json::text(stored, "created_at"),
          .manual = json::is_set(stored, "manual")};
}

}  // namespace

PortIndex::PortIndex(Json document) : document_(std::move(document)) {
  json::ensure_object(document_, "ports");
  json::ensure_object(document_, "meta");
}

std::optional<PortRecord> PortIndex::find(int port) const {
  const Json& stored = json::at(records(), std::to_string(port));
  return stored.is_null() ? std::nullopt : std::optional(record_from(stored));
}

std::optional<int> PortIndex::first_port_of(const std::string& owner) const {
  for (const auto& [key, stored] : records().items()) {
    if (record_from(stored).owner == owner) return parse_port(key);
  }
  return std::nullopt;
}

void PortIndex::register_allocated_port(int port, const PortRecord& record) {
  Json stored = {{"project_id", record.owner},
                 {"feature_id", record.feature_id},
                 {"status", "allocated"},
                 {"created_at", record.created_at.empty() ? time::local_iso() : record.created_at}};
  if (record.manual) stored["manual"] = true;
  document_["ports"][std::to_string(port)] = std::move(stored);
}

void PortIndex::remove_if(const std::function<bool(int port, const PortRecord&)>& condition) {
  Json kept = Json::object();
  for (const auto& [key, stored] : records().items()) {
    const auto port = parse_port(key);
    if (!port || !condition(*port, record_from(stored))) kept[key] = stored;
  }
  document_["ports"] = std::move(kept);
}

}  // namespace quorvin::core

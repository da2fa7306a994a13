#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace quorvin::core {

/// What the index says of one port.
struct PortRecord {
  std::string owner;
  std::optional<std::int64_t> feature_id;
  std::string created_at;  ///< Empty: when it is registered.
  bool manual = false;
};

/// The content of ports.json. What it doesn't understand there, it keeps.
class PortIndex {
 public:
  explicit PortIndex(Json document);

  const Json& document() const { return document_; }
  /// Port, as a text, to record.
  const Json& records() const { return json::at(document_, "ports"); }

  std::optional<PortRecord> find(int port) const;
  std::optional<int> first_port_of(const std::string& owner) const;

  /// Replaces any record of that port.
  void register_allocated_port(int port, const PortRecord& record);
  void remove_if(const std::function<bool(int port, const PortRecord&)>& condition);
  void clear() { document_["ports"] = Json::object(); }

 private:
  Json document_;
};

}  // namespace quorvin::core

#include "quality/testing/cases/record_file.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace quorvin::quality {
namespace {

auto has_id(const Json& id) {
  return [&id](const Json& record) { return record.contains("id") && record["id"] == id; };
}

}  // namespace

Json* find_record(Records& records, const Json& id) {
  const auto found = std::ranges::find_if(records, has_id(id));
  return found == records.end() ? nullptr : &*found;
}

std::optional<Json> take_record(Records records, const Json& id) {
  Json* record = find_record(records, id);
  if (!record) return std::nullopt;
  return std::make_optional(std::move(*record));
}

std::string next_record_id(const Records& records, std::string_view prefix) {
  std::int64_t highest = std::ssize(records);
  for (const Json& record : records) {
    const std::string id = json::text(record, "id");
    if (id.starts_with(prefix)) highest = std::max(highest, text::parse_integer(id.substr(prefix.size())).value_or(0));
  }
  return fmt::format("{}{:03}", prefix, static_cast<std::uint64_t>(highest) + 1);
}

RecordFile::RecordFile(Path file, std::string key)
    : key_(std::move(key)),
      store_(std::move(file), Json::object({{key_, Json::array()}}), JsonStore::IfDamaged::fail) {}

Records RecordFile::load() const {
  const Json document = store_.load();
  Records records = json::array(document, key_).get<Records>();
  std::erase_if(records, [](const Json& record) { return !record.is_object(); });
  return records;
}

bool RecordFile::remove(const Json& id) const {
  return update([&](Records& records) { return std::erase_if(records, has_id(id)) > 0; });
}

Records& RecordFile::list_in(Json& document) const {
  if (!json::at(document, key_).is_array()) {
    throw json::ParseError(fmt::format("{} has no list of {}", file().filename(), key_));
  }
  return document[key_].get_ref<Records&>();
}

}  // namespace quorvin::quality

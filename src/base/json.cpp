#include "base/json.h"

#include <algorithm>
#include <cmath>

namespace quorvin::json {
namespace {

/// Calls visit(offset) for each character that stands outside the strings of a JSON text, and for each opening quote.
/// `visit` may move the offset on.
void scan_structure(std::string_view text, auto visit) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    visit(at);
    if (at >= text.size() || text[at] != '"') continue;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\') ++at;
    }
  }
}

bool is_nested_too_deeply(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  scan_structure(text, [&](std::size_t at) {
    if (text[at] == '[' || text[at] == '{') deepest = std::max(deepest, ++depth);
    if (text[at] == ']' || text[at] == '}') --depth;
  });
  return deepest > MAX_DEPTH;
}

/// Drops the library's "[json.exception...] " in front and its quotation of the text behind.
std::string reason_of(const Json::exception& error) {
  std::string_view reason = error.what();
  reason.remove_prefix(reason.find("] ") + 2);
  return std::string(reason.substr(0, reason.find("; last read")));
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json& ensure(Json& object, const std::string& key, Json::value_t kind) {
  if (!object.is_object()) object = Json::object();
  Json& member = object[key];
  if (member.type() != kind) member = Json(kind);
  return member;
}

}  // namespace

Json parse(std::string_view text) {
  if (is_nested_too_deeply(text)) throw ParseError("nested too deeply");
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    throw ParseError(reason_of(error));
  }
}

std::optional<Json> try_parse(std::string_view text) {
  if (is_nested_too_deeply(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return std::optional<Json>(std::in_place, std::move(value));
}

std::string without_comments(std::string_view text) {
  std::string cleaned(text);
  std::optional<std::size_t> last_comma;
  scan_structure(text, [&](std::size_t& at) {
    if (text.substr(at).starts_with("//")) {
      for (; at < text.size() && text[at] != '\n'; ++at) cleaned[at] = ' ';
    } else if (!std::isspace(static_cast<unsigned char>(text[at]))) {
      if (last_comma && (text[at] == '}' || text[at] == ']')) cleaned[*last_comma] = ' ';
      last_comma = text[at] == ',' ? std::optional(at) : std::nullopt;
    }
  });
  return cleaned;
}

std::string compact(const Json& value) {
  return dump(value, -1);
}

std::string spaced(const Json& value) {
  const std::string dense = compact(value);
  std::string line;
  std::size_t copied = 0;
  scan_structure(dense, [&](std::size_t at) {
    if (dense[at] != ',' && dense[at] != ':') return;
    line.append(dense, copied, at + 1 - copied) += ' ';
    copied = at + 1;
  });
  return line.append(dense, copied);
}

std::string pretty(const Json& value) {
  return dump(value, 2);
}

const Json& at(const Json& object, std::string_view key) {
  static const Json absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

const Json& at(const Json& object, std::initializer_list<const char*> keys) {
  const Json* value = &object;
  for (const char* key : keys) value = &at(*value, key);
  return *value;
}

Json value_or(const Json& object, std::string_view key, Json fallback) {
  if (object.contains(key)) return at(object, key);
  return fallback;
}

bool is_set(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

bool is_set(const Json& object, std::string_view key) {
  return is_set(at(object, key));
}

std::optional<std::int64_t> as_integer(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const auto real = as_number(value);
  if (real && *real == std::trunc(*real) && std::abs(*real) < 0x1p63) return static_cast<std::int64_t>(*real);
  return std::nullopt;
}

std::optional<double> as_number(const Json& value) {
  return value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
}

std::optional<std::string> as_text(const Json& value) {
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

const Json& as_array(const Json& value) {
  static const Json empty = Json::array();
  return value.is_array() ? value : empty;
}

const Json& as_object(const Json& value) {
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

std::int64_t integer(const Json& object, std::string_view key, std::int64_t fallback) {
  return as_integer(at(object, key)).value_or(fallback);
}

double number(const Json& object, std::string_view key, double fallback) {
  return as_number(at(object, key)).value_or(fallback);
}

std::string text(const Json& object, std::string_view key, std::string_view fallback) {
  return as_text(at(object, key)).value_or(std::string(fallback));
}

const Json& array(const Json& object, std::string_view key) {
  return as_array(at(object, key));
}

const Json& object(const Json& object, std::string_view key) {
  return as_object(at(object, key));
}

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> found;
  for (const Json& item : as_array(array)) {
    if (item.is_string()) found.push_back(item.get<std::string>());
  }
  return found;
}

std::string display(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  if (value.is_boolean()) return is_set(value) ? "True" : "False";
  return spaced(value);
}

std::string display(const Json& object, std::string_view key, std::string_view fallback) {
  const Json& member = at(object, key);
  return member.is_null() ? std::string(fallback) : display(member);
}

std::string label(const Json& object, std::string_view key, std::string_view fallback) {
  std::string shown = display(object, key);
  return shown.empty() ? std::string(fallback) : shown;
}

Json& ensure_object(Json& object, const std::string& key) {
  return ensure(object, key, Json::value_t::object);
}

Json& ensure_array(Json& object, const std::string& key) {
  return ensure(object, key, Json::value_t::array);
}

}  // namespace quorvin::json

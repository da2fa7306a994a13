#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os/path.h"

namespace quorvin {

/// Keeps the order of members. Mind that Json{x} is the array [x]: copy with `=` or parentheses.
using Json = nlohmann::ordered_json;

namespace json {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Throws ParseError, also for nesting so deep that working with the value would overflow the stack. The error says
/// where and what, but never quotes the text, which may hold a secret.
Json parse(std::string_view text);
/// The deepest nesting of arrays and objects that parse() and try_parse() take.
inline constexpr int MAX_DEPTH = 256;
std::optional<Json> try_parse(std::string_view text);

/// Blanks out "//" comments and trailing commas, outside strings.
std::string without_comments(std::string_view text);

// Writing never fails: malformed UTF-8 becomes U+FFFD. Non-ASCII characters are kept.
std::string compact(const Json& value);
/// One line with a blank after each "," and ":".
std::string spaced(const Json& value);
/// An indent of 2, as in every stored file.
std::string pretty(const Json& value);

// A person or a model may have written any type anywhere, so the readers below accept anything.

/// The member; null when it is absent or `object` is no object.
const Json& at(const Json& object, std::string_view key);
/// A member of a member: at(meta, {"tech_stack", "backend"}).
const Json& at(const Json& object, std::initializer_list<const char*> keys);
/// The member, also when it is null; `fallback` when it is absent.
Json value_or(const Json& object, std::string_view key, Json fallback);

/// False for null, false, 0, "", [] and {}.
bool is_set(const Json& value);
bool is_set(const Json& object, std::string_view key);

/// A real without a fraction counts as an integer too.
std::optional<std::int64_t> as_integer(const Json& value);
std::optional<double> as_number(const Json& value);
std::optional<std::string> as_text(const Json& value);
/// The value when it is of that kind, else an empty one: always safe to loop over.
const Json& as_array(const Json& value);
const Json& as_object(const Json& value);

/// The member when it is of that kind, else the fallback or an empty one.
std::int64_t integer(const Json& object, std::string_view key, std::int64_t fallback = 0);
double number(const Json& object, std::string_view key, double fallback = 0);
std::string text(const Json& object, std::string_view key, std::string_view fallback = "");
const Json& array(const Json& object, std::string_view key);
const Json& object(const Json& object, std::string_view key);
/// The texts among an array's items.
std::vector<std::string> texts(const Json& array);

/// A value as it reads inside a message or a prompt: a text as it is, None, True, False, and anything else as JSON.
std::string display(const Json& value);
/// The member displayed; `fallback` when it is absent or null.
std::string display(const Json& object, std::string_view key, std::string_view fallback = "");
/// The same for a name that labels something: `fallback` also when it would read as "".
std::string label(const Json& object, std::string_view key, std::string_view fallback);

/// For changing a member: makes it an empty one first when it is absent or of another kind. Adding a member to an
/// object invalidates references to its other members.
Json& ensure_object(Json& object, const std::string& key);
Json& ensure_array(Json& object, const std::string& key);

}  // namespace json
}  // namespace quorvin

/// None is written as null.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
  static void to_json(quorvin::Json& json, const std::optional<T>& value) {
    json = value ? quorvin::Json(*value) : quorvin::Json();
  }
};

template <>
struct nlohmann::adl_serializer<quorvin::Path> {
  static void to_json(quorvin::Json& json, const quorvin::Path& path) { json = quorvin::to_utf8(path); }
};

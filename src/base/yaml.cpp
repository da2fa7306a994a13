#include "base/yaml.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <map>

#include "base/regex.h"
#include "base/text.h"

namespace quorvin::yaml {
namespace {

// Aliases let a short document contain itself, or unfold into a huge one.
constexpr int MAX_DEPTH = 256;
constexpr int MAX_VALUES = 1'000'000;

/// What an unquoted scalar stands for.
Json resolve(const std::string& scalar) {
  static const Regex INTEGER(R"([-+]?(0|[1-9][0-9]*))");
  static const Regex REAL(R"([-+]?([0-9]+\.[0-9]*|\.[0-9]+)([eE][-+][0-9]+)?)");
  if (text::is_one_of(scalar, {"", "~", "null", "Null", "NULL"})) return nullptr;
  if (text::is_one_of(scalar, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
  if (text::is_one_of(scalar, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  if (const auto integer = text::parse_integer(scalar); integer && INTEGER.matches(scalar)) return *integer;
  if (const auto real = text::parse_number(scalar); real && REAL.matches(scalar)) return *real;
  return scalar;
}

class Converter {
 public:
  Json convert(const YAML::Node& node, int depth = 0) {
    if (depth > MAX_DEPTH || ++values_ > MAX_VALUES) throw ParseError("the document is too deep or too large");
    if (node.IsScalar()) return node.Tag() == "?" ? resolve(node.Scalar()) : Json(node.Scalar());
    if (node.IsMap()) return convert_mapping(node, depth);
    if (!node.IsSequence()) return nullptr;
    Json items = Json::array();
    for (const auto& item : node) items.push_back(convert(item, depth + 1));
    return items;
  }

 private:
  Json convert_mapping(const YAML::Node& node, int depth) {
    Json members = Json::object();
    for (const auto& entry : node) {
      Json value = convert(entry.second, depth + 1);
      if (entry.first.Scalar() == "<<" && entry.first.Tag() == "?") {
        merge(members, value);
      } else {
        members[entry.first.Scalar()] = std::move(value);
      }
    }
    return members;
  }

  static void merge(Json& members, const Json& source) {
    for (const Json& mapping : json::as_array(source)) merge(members, mapping);
    for (const auto& [key, value] : json::as_object(source).items()) {
      if (!members.contains(key)) members[key] = value;
    }
  }

  int values_ = 0;
};

std::string escaped(const std::string& value) {
  std::string quoted = "\"";
  for (const std::uint32_t c : text::code_points(value)) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c >= ' ' && c <= '~') {
      quoted += static_cast<char>(c);
    } else {
      quoted += c > 0xFFFF ? fmt::format("\\U{:08X}", c) : fmt::format("\\u{:04X}", c);
    }
  }
  return quoted + '"';
}

std::string write_text(const std::string& value) {
  // Whatever begins with a digit is quoted: other readers know more forms of numbers and dates than resolve() does.
  static const Regex PLAIN(R"([A-Za-z_/]([A-Za-z0-9_./@+=-]|[: ](?=[A-Za-z0-9_./]))*+)");
  static const Regex PRINTABLE("[ -~]*");
  if (PLAIN.matches(value) && resolve(value).is_string()) return value;
  return PRINTABLE.matches(value) ? "'" + text::replace_all(value, "'", "''") + "'" : escaped(value);
}

std::string write_scalar(const Json& value) {
  if (value.is_string()) return write_text(json::display(value));
  const std::string literal = json::compact(value);
  // YAML 1.1 takes 1e-05 for a text.
  return value.is_number_float() && !text::contains(literal, ".") ? text::replace_all(literal, "e", ".0e") : literal;
}

bool is_block(const Json& value) {
  return value.is_structured() && !value.empty();
}

/// Writes from the current position on; `indent` begins the further lines.
void write(std::string& out, const Json& value, const std::string& indent) {
  if (!is_block(value)) {
    out += write_scalar(value) + "\n";
    return;
  }
  auto begin_line = [&, first = true]() mutable { out += std::exchange(first, false) ? "" : indent; };
  for (const Json& item : json::as_array(value)) {
    begin_line();
    out += "- ";
    write(out, item, indent + "  ");
  }
  std::map<std::string, const Json*> sorted;
  for (const auto& member : json::as_object(value).items()) sorted[member.key()] = &member.value();
  for (const auto& [key, member] : sorted) {
    begin_line();
    const std::string inner = member->is_object() ? indent + "  " : indent;
    out += write_text(key) + (is_block(*member) ? ":\n" + inner : ": ");
    write(out, *member, inner);
  }
}

}  // namespace

Json parse(std::string_view text) {
  try {
    return Converter().convert(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& error) {
    throw ParseError(error.what());
  }
}

std::string dump(const Json& value) {
  std::string out;
  write(out, value, "");
  return out;
}

}  // namespace quorvin::yaml

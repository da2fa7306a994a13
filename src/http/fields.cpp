#include "http/fields.h"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

#include "base/text.h"

namespace quorvin::http {
namespace {

/// A value on its way to a type, with what it takes to say where it went wrong.
struct Field {
  const Json& value;
  Json location;
  Range range;

  Field inner(const Json& inner_value, const Json& step) const {
    Field field{inner_value, location, range};
    field.location.push_back(step);
    return field;
  }

  [[noreturn]] void refuse(std::string_view message, std::string_view type) const {
    throw validation_error(location, message, type);
  }
};

template <class T>
using As = std::type_identity<T>;

Json convert(const Field& field, As<Json>) {
  return field.value;
}

Fields convert(const Field& field, As<Fields>) {
  if (!field.value.is_object()) field.refuse("Input should be a valid dictionary", "dict_type");
  return {field.value, field.location};
}

std::string convert(const Field& field, As<std::string>) {
  if (!field.value.is_string()) field.refuse("Input should be a valid string", "string_type");
  return json::display(field.value);
}

bool convert(const Field& field, As<bool>) {
  const std::string word = text::lower(json::display(field.value));
  if (text::is_one_of(word, {"true", "1", "1.0", "yes", "on", "t", "y"})) return true;
  if (text::is_one_of(word, {"false", "0", "0.0", "no", "off", "f", "n"})) return false;
  field.refuse("Input should be a valid boolean", field.value.is_string() ? "bool_parsing" : "bool_type");
}

double convert(const Field& field, As<double>) {
  const auto written = json::as_text(field.value);
  const auto number = written ? text::parse_number(*written) : json::as_number(field.value);
  if (!number) field.refuse("Input should be a valid number", written ? "float_parsing" : "float_type");
  return *number;
}

template <std::signed_integral Integer>
Integer convert(const Field& field, As<Integer>) {
  const auto written = json::as_text(field.value);
  const auto integer = written ? text::parse_integer(*written) : json::as_integer(field.value);
  if (!integer) {
    field.refuse("Input should be a valid integer", written                   ? "int_parsing"
                                                    : field.value.is_number() ? "int_from_float"
                                                                              : "int_type");
  }
  const auto min = field.range.min.value_or(std::numeric_limits<Integer>::min());
  const auto max = field.range.max.value_or(std::numeric_limits<Integer>::max());
  if (*integer < min)
    field.refuse(fmt::format("Input should be greater than or equal to {}", min), "greater_than_equal");
  if (*integer > max) field.refuse(fmt::format("Input should be less than or equal to {}", max), "less_than_equal");
  return static_cast<Integer>(*integer);
}

template <class Item>
std::vector<Item> convert(const Field& field, As<std::vector<Item>>) {
  if (!field.value.is_array()) field.refuse("Input should be a valid list", "list_type");
  std::vector<Item> items;
  for (const Json& item : field.value) items.push_back(convert(field.inner(item, items.size()), As<Item>()));
  return items;
}

}  // namespace

Error validation_error(const Json& location, std::string_view message, std::string_view type) {
  return {422, Json::array({{{"loc", location}, {"msg", message}, {"type", type}}})};
}

template <class T>
T Fields::required(std::string_view name, const Range& range) const {
  const Field field = Field{values_, location_, range}.inner(json::at(values_, name), name);
  if (!values_.contains(name)) field.refuse("Field required", "missing");
  return convert(field, As<T>());
}

template bool Fields::required(std::string_view, const Range&) const;
template int Fields::required(std::string_view, const Range&) const;
template std::int64_t Fields::required(std::string_view, const Range&) const;
template double Fields::required(std::string_view, const Range&) const;
template std::string Fields::required(std::string_view, const Range&) const;
template Json Fields::required(std::string_view, const Range&) const;
template Fields Fields::required(std::string_view, const Range&) const;
template std::vector<std::int64_t> Fields::required(std::string_view, const Range&) const;
template std::vector<std::string> Fields::required(std::string_view, const Range&) const;
template std::vector<Json> Fields::required(std::string_view, const Range&) const;
template std::vector<Fields> Fields::required(std::string_view, const Range&) const;

}  // namespace quorvin::http

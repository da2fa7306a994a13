#include "http/request.h"

#include "base/text.h"

namespace quorvin::http {
namespace {

Fields fields_of(const Parameters& parameters, std::string_view part) {
  Json values = Json::object();
  for (const auto& [name, value] : parameters) values[name] = text::repair_utf8(value);
  return {std::move(values), Json::array({part})};
}

}  // namespace

Fields Request::json() const {
  Json value = json_value();
  const Json location = Json::array({"body"});
  if (!value.is_object()) throw validation_error(location, "Input should be a valid dictionary", "dict_type");
  return {std::move(value), location};
}

Fields Request::optional_json() const {
  return body.empty() || body == "null" ? fields_of({}, "body") : json();
}

Json Request::json_value() const {
  if (body.empty()) throw validation_error(Json::array({"body"}), "Field required", "missing");
  auto value = json::try_parse(body);
  if (!value) throw validation_error(Json::array({"body"}), "JSON decode error", "json_invalid");
  return std::move(*value);
}

Form Request::form() const {
  return Form::parse(headers.get("content-type").value_or(""), body);
}

Fields Request::path_fields() const {
  return fields_of(path_parameters, "path");
}

Fields Request::query_fields() const {
  return fields_of(decode_query(raw_query), "query");
}

}  // namespace quorvin::http

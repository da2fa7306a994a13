#include "http/form.h"

#include <algorithm>
#include <functional>

#include "base/regex.h"
#include "base/text.h"

namespace quorvin::http {
namespace {

constexpr std::size_t MAX_TEXT_FIELDS = 10'000;

[[noreturn]] void refuse_body() {
  throw Error(400, "There was an error parsing the body");
}

/// One of the `; name=value` or `; name="value"` of a header field.
std::optional<std::string> attribute(std::string_view field, std::string_view name) {
  static const Regex ATTRIBUTE(R"re(;\s*([^\s=;]+)\s*=\s*(?:"((?:\\["\\]|[^"])*+)"|([^;\s]*)))re");
  static const Regex ESCAPE(R"(\\(["\\]))");
  for (const auto& match : ATTRIBUTE.find_all(text::repair_utf8(field))) {
    if (text::lower(match[1]) != name) continue;
    return ESCAPE.replace_all(match[2], [](const Regex::Match& escape) { return escape[1]; }) + match[3];
  }
  return std::nullopt;
}

std::optional<std::string> filename_of(std::string_view disposition) {
  if (const auto extended = attribute(disposition, "filename*")) {  // utf-8'language'name
    return text::repair_utf8(percent_decode(extended->substr(extended->rfind('\'') + 1)));
  }
  return attribute(disposition, "filename");
}

/// What stands between the delimiters: for each part a line break, its header, an empty line and its content.
std::vector<std::string_view> split_parts(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "\r\n--" + boundary;
  const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
  const auto take_until_delimiter = [&] {
    const auto found = std::search(body.begin(), body.end(), searcher);
    if (found == body.end()) refuse_body();
    const std::string_view taken(body.begin(), found);
    body.remove_prefix(taken.size() + delimiter.size());
    return taken;
  };

  if (const auto opening = std::string_view(delimiter).substr(2); body.starts_with(opening)) {
    body.remove_prefix(opening.size());
  } else {
    take_until_delimiter();  // A preamble.
  }
  std::vector<std::string_view> parts;
  while (!body.starts_with("--")) parts.push_back(take_until_delimiter());
  return parts;
}

void read_part(std::string_view part, Parameters& texts, std::vector<Upload>& uploads) {
  const auto header_end = part.find("\r\n\r\n");
  if (header_end == part.npos) refuse_body();
  Headers headers;
  for (const auto& line : text::lines(part.substr(0, header_end))) {
    if (const auto field = text::split_once(line, ":")) headers.add(field->first, text::trim(field->second));
  }

  const std::string disposition = headers.get("content-disposition").value_or("");
  const auto name = attribute(disposition, "name");
  if (!name) refuse_body();
  const std::string_view content = part.substr(header_end + 4);
  if (const auto filename = filename_of(disposition)) {
    uploads.push_back({*name, *filename, text::repair_utf8(headers.get("content-type").value_or("")), content});
  } else {
    texts.emplace_back(*name, content);
  }
}

Json filled_in(const Parameters& texts) {
  if (texts.size() > MAX_TEXT_FIELDS) refuse_body();
  Json values = Json::object();
  for (const auto& [name, value] : texts) {
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) refuse_body();
    if (!value.empty()) values[name] = value;
  }
  return values;
}

}  // namespace

Form::Form(Parameters texts, std::vector<Upload> uploads)
    : Fields(filled_in(texts), Json::array({"body"})), texts_(std::move(texts)), uploads_(std::move(uploads)) {}

Form Form::parse(std::string_view content_type, std::string_view body) {
  const std::string type = text::lower(content_type);
  Parameters texts;
  std::vector<Upload> uploads;
  if (type.starts_with("application/x-www-form-urlencoded")) {
    texts = decode_query(body);
  } else if (type.starts_with("multipart/form-data")) {
    const std::string boundary = attribute(content_type, "boundary").value_or("");
    if (boundary.empty()) refuse_body();
    for (const auto part : split_parts(body, boundary)) read_part(part, texts, uploads);
  }
  return {std::move(texts), std::move(uploads)};
}

std::vector<std::string> Form::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [field, value] : texts_) {
    if (field == name) found.push_back(value);
  }
  return found;
}

std::vector<Upload> Form::files(std::string_view name) const {
  std::vector<Upload> found;
  std::ranges::copy_if(uploads_, std::back_inserter(found), [&](const Upload& upload) { return upload.field == name; });
  return found;
}

std::vector<Upload> Form::required_files(std::string_view name) const {
  auto found = files(name);
  if (found.empty()) throw validation_error(Json::array({"body", name}), "Field required", "missing");
  return found;
}

}  // namespace quorvin::http

#include "pipeline/verification/plan_documents.h"

#include "base/files.h"
#include "base/text.h"
#include "core/projects/project_meta.h"

namespace quorvin::pipeline {

std::string read_strict_text(const Path& file) {
  // Opening a pipe would block for good.
  if (files::exists(file) && !files::is_file(file)) throw std::runtime_error(fmt::format("{} 不是文件", file));
  std::string content = os::read_file(file);
  if (!text::is_valid_utf8(content)) throw std::runtime_error(fmt::format("{} 不是有效的 UTF-8 文本", file));
  return content;
}

Json read_strict_json(const Path& file) {
  return json::parse(read_strict_text(file));
}

Json read_strict_meta(const Path& project_dir) {
  Json meta = read_strict_json(core::project_meta_path(project_dir));
  expect_object(meta, "project-meta.json");
  return meta;
}

std::string_view type_name(const Json& value) {
  if (value.is_string()) return "str";
  if (value.is_number()) return value.is_number_float() ? "float" : "int";
  if (value.is_boolean()) return "bool";
  if (value.is_structured()) return value.is_object() ? "dict" : "list";
  return "NoneType";
}

const Json& expect_object(const Json& value, std::string_view what) {
  if (!value.is_object()) throw std::runtime_error(fmt::format("{} 必须是对象，当前是 {}", what, type_name(value)));
  return value;
}

const Json& expect_objects(const Json& value, std::string_view what) {
  if (json::is_set(value) && !value.is_array()) {
    throw std::runtime_error(fmt::format("{} 必须是数组，当前是 {}", what, type_name(value)));
  }
  for (const Json& item : json::as_array(value)) expect_object(item, fmt::format("{} 的每一项", what));
  return json::as_array(value);
}

std::string displayed_id(const Json& feature) {
  return json::display(json::value_or(feature, "id", "?"));
}

}  // namespace quorvin::pipeline

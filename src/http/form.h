#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/fields.h"
#include "http/url.h"

namespace quorvin::http {

struct Upload {
  std::string field;
  std::string filename;  ///< As the client gave it: it may hold "/" and "..".
  std::string content_type;
  std::string_view content;  ///< Points into the request's body.
};

/// An urlencoded or multipart body. Read as Fields, a repeated field has its last value, and an empty one is absent:
/// that is what a browser sends for an input left blank.
class Form : public Fields {
 public:
  /// A body of another type is an empty form. A malformed one throws Error with status 400.
  static Form parse(std::string_view content_type, std::string_view body);

  /// Every value of a field, empty ones too.
  std::vector<std::string> values(std::string_view name) const;

  std::vector<Upload> files(std::string_view name) const;
  /// These two throw validation_error() when there is no such file.
  std::vector<Upload> required_files(std::string_view name) const;
  Upload required_file(std::string_view name) const { return required_files(name).back(); }

 private:
  Form(Parameters texts, std::vector<Upload> uploads);

  Parameters texts_;
  std::vector<Upload> uploads_;
};

}  // namespace quorvin::http

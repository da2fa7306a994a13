#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/stores/features/feature.h"

namespace quorvin::pipeline {

struct UploadedFile {
  std::string filename;
  Path path;
  std::uintmax_t size = 0;
};

/// What the user wants of a project beyond its plan.
struct NewRequirement {
  std::string text;
  std::vector<UploadedFile> uploaded_files;
};

struct AppendResult {
  static AppendResult failure(std::string error) { return {.error = std::move(error)}; }

  bool success() const { return !error; }

  std::optional<std::string> error;  ///< For the user.
  Features new_features;
  std::int64_t tokens_used = 0;
};

}  // namespace quorvin::pipeline

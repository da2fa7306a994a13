#pragma once

#include <string>

#include "os/path.h"

// What the coder is told about a project, so that it needn't spend tokens on finding out.
namespace quorvin::pipeline {

/// The top two levels of the folder, bounded whatever the project's size. A failure is told in the text.
std::string get_project_structure(const Path& project_dir);

/// Shell command lines; each is empty when the project has none.
struct ValidationCommands {
  std::string build;
  std::string lint;
  std::string test;
};

/// From the project's settings; for building and linting, failing that, from its description.
ValidationCommands get_validation_commands(const Path& project_dir);

}  // namespace quorvin::pipeline

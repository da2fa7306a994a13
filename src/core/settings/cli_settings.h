#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "os/file.h"

// The coding CLI's own settings files. People edit them, so comments and trailing commas are tolerated, and a file
// that still makes no sense is never overwritten.
namespace quorvin::core {

/// ~/.claude/settings.json
Path get_cli_settings_path();

/// An empty object for a file that is missing or, with a warning, makes no sense. Throws when it can't be read or is
/// not UTF-8.
Json read_cli_settings(const Path& file = get_cli_settings_path());

/// Reads, changes and writes under the file's lock. By default a new file is for its owner only, since it may hold
/// tokens. Throws json::ParseError for one that makes no sense.
void update_cli_settings(const Path& file, const std::function<void(Json&)>& change,
                         os::Access access = os::Access::owner_only);

/// Whether a settings file that the CLI reads when it works in that folder names a key. The CLI prefers such a key to
/// the one in its environment, and would send it to whichever address it was given.
bool cli_settings_name_a_key(const Path& working_dir);

/// The model and credential entries of the user's settings; empty where there is none.
struct CliModelEntries {
  static CliModelEntries read();

  std::string model;
  std::string api_key;
  std::string base_url;
};

std::string get_current_model();
std::string get_current_api_key();

/// What is not given stays, and so does the key when the new one is empty.
void update_cli_model(const std::optional<std::string>& model, const std::optional<std::string>& api_key = {},
                      const std::optional<std::string>& base_url = {});

}  // namespace quorvin::core

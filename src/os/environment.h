#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/path.h"
#include "os/platform.h"

namespace quorvin::os {

inline constexpr char PATH_LIST_SEPARATOR = PLATFORM == Platform::windows ? ';' : ':';

/// Windows ignores the case of a variable's name.
struct VariableOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using Environment = std::map<std::string, std::string, VariableOrder>;

Environment current_environment();
std::optional<std::string> get_env(const std::string& name);

/// Sets or removes a variable of this process. Only safe before other threads exist.
void set_env(const std::string& name, const std::optional<std::string>& value);

/// The folders of the environment's PATH, without empty entries.
std::vector<Path> search_path(const Environment& environment);

/// Looks a program up as a shell would. A name with a folder in it is only tested.
std::optional<Path> find_program(std::string_view name, const Environment& environment = current_environment());

}  // namespace quorvin::os

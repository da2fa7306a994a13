#include "os/known_folders.h"

#include "os/environment.h"

namespace quorvin::os {

std::optional<Path> local_data_dir() {
  if constexpr (PLATFORM == Platform::macos) return home_dir() / "Library/Application Support";
  const Path configured = get_env("XDG_DATA_HOME").value_or("");
  return configured.is_absolute() ? configured : home_dir() / ".local/share";
}

std::optional<Path> roaming_data_dir() {
  return local_data_dir();
}

}  // namespace quorvin::os

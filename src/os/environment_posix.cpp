#include "os/environment.h"

#include <cstdlib>

extern char** environ;

namespace quorvin::os {

Environment current_environment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    if (const auto equals = text.find('='); equals != text.npos) {
      environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return environment;
}

std::optional<std::string> get_env(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): only set_env() could race it, and that runs before other threads exist.
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): callers keep to the header's rule, before other threads exist.
  value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
}

}  // namespace quorvin::os

#include "projects/diagnostics/known_secrets.h"

#include <algorithm>

#include "base/regex.h"
#include "core/cloud/auth_storage.h"
#include "core/settings/cli_settings.h"
#include "core/settings/secrets.h"

namespace quorvin::projects {
namespace {

/// A shorter one is a placeholder, and masking it would garble ordinary words and numbers.
constexpr std::size_t MIN_SECRET_LENGTH = 8;

Json cli_settings_if_readable() {
  try {
    return core::read_cli_settings();
  } catch (const std::exception&) {
    return nullptr;  // That may be the very trouble for which the user wants help.
  }
}

}  // namespace

KnownSecrets::KnownSecrets(const core::Config& config) {
  const core::Settings settings = config.settings();
  collect(Json::array({settings.provider_config, settings.custom_providers, settings.git_connections,
                       settings.oauth_apps, core::AuthStorage().load_auth().record(), cli_settings_if_readable()}));
  for (const auto& [name, value] : os::current_environment()) collect(value, name);
  std::ranges::sort(secrets_, std::greater(), &std::string::size);
}

std::string KnownSecrets::mask(std::string text) const {
  for (const std::string& secret : secrets_) text = core::mask_secret(text, secret);
  return text;
}

void KnownSecrets::collect(const Json& value, std::string_view name) {
  static const Regex SECRET_NAME("(?i)(key|token|secret|password)$");
  if (value.is_structured()) {
    for (const auto& member : value.items()) collect(member.value(), member.key());
  } else if (const auto text = json::as_text(value); text && SECRET_NAME.found_in(name)) {
    if (text->size() >= MIN_SECRET_LENGTH) secrets_.push_back(*text);
  }
}

}  // namespace quorvin::projects

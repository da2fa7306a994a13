#pragma once

#include <string>
#include <vector>

#include "core/settings/config.h"

namespace quorvin::projects {

/// The keys, tokens and passwords that are now in the settings, the cloud sign-in, the coding CLI's settings and the
/// environment.
class KnownSecrets {
 public:
  explicit KnownSecrets(const core::Config& config);

  std::string mask(std::string text) const;

 private:
  void collect(const Json& value, std::string_view name = "");

  std::vector<std::string> secrets_;  ///< The longest first, as one may contain another.
};

}  // namespace quorvin::projects

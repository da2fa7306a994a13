#pragma once

#include "base/text.h"

namespace quorvin::core {

/// What a client is shown in place of a stored secret. Sent back, it stands for that secret.
inline constexpr const char* SECRET_MASK = "***";

/// For what an outside program or service said, which may quote the secret that it was given.
inline std::string mask_secret(std::string_view said, std::string_view secret) {
  return secret.empty() ? std::string(said) : text::replace_all(said, secret, SECRET_MASK);
}

}  // namespace quorvin::core

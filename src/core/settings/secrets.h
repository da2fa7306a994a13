#pragma once

namespace quorvin::core {

/// What a client is shown in place of a stored secret. Sent back, it stands for that secret.
inline constexpr const char* SECRET_MASK = "***";

}  // namespace quorvin::core

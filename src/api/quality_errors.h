#pragma once

#include "http/router.h"

namespace quorvin::api {

/// Answers what the handler throws with its text as the detail: 404 for quality::NotFound, 400 for quality::Refused,
/// and 500 for any other failure.
http::Handler telling_failures(http::Handler handler);

}  // namespace quorvin::api

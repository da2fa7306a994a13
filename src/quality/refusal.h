#pragma once

#include <stdexcept>

// The two ways in which a user's request is turned down, each with a text for the user. Nothing has changed then.
namespace quorvin::quality {

struct NotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The request is malformed, or doesn't suit the record's state.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quorvin::quality

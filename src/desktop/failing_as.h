#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvin::desktop {

/// Runs `step`, and words its failure for the user: "<what>: <reason>".
auto failing_as(const std::string& what, auto step) {
  try {
    return step();
  } catch (const std::system_error& error) {
    throw std::runtime_error(what + ": " + error.code().message());
  } catch (const std::exception& error) {
    throw std::runtime_error(what + ": " + error.what());
  }
}

}  // namespace quorvin::desktop

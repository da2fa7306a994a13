#pragma once

#include <string>

namespace quorvin::os {

struct Machine {
  std::string system;        ///< "Linux", "Darwin" or "Windows".
  std::string architecture;  ///< In the system's own words, such as "x86_64", "arm64" or "AMD64".
};

Machine this_machine();

}  // namespace quorvin::os

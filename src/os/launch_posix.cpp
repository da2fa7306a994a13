#include "os/launch.h"

namespace quorvin::os {

void open_with_default_handler(const std::string& target) {
  // Not every opener knows "--", and such a target can only be a file's name.
  const std::string operand = target.starts_with('-') ? "./" + target : target;
  launch_detached({.args = {PLATFORM == Platform::macos ? "open" : "xdg-open", operand}});
}

}  // namespace quorvin::os

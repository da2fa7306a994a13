#pragma once

#include <functional>

#include "os/file.h"

namespace quorvin::os {

/// replace_file() for a file that other programs write too. `still_wanted` is asked once the new content is on the
/// disk, which takes long, and right before it takes the file's place. When it says no, nothing changes.
bool replace_file_if(const std::function<bool()>& still_wanted, const Path& path, std::string_view content,
                     Access access = Access::usual);

}  // namespace quorvin::os

#pragma once

#include "base/files.h"

namespace quorvin::quality {

inline constexpr const char* SCREENSHOTS_FOLDER = "screenshots";

/// .delvare/uat, with the acceptance plan, the error reports and their screenshots.
Path uat_dir(const Path& project_dir);

/// Makes what is missing of its folders, and returns uat_dir().
Path init_uat_dir(const Path& project_dir);

}  // namespace quorvin::quality

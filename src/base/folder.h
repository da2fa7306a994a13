#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

// Finding, adding and removing the files of a folder by names that come from outside.
namespace quorvin::files {

/// ".pdf" for "Report.PDF". Empty for "report", ".profile" and "report.".
std::string lower_extension(const Path& name);

/// The existing regular file that confine() leads to.
std::optional<Path> find_inside(const Path& folder, std::string_view name);

/// Removes what find_inside() finds; of a link, the link. False when there is none.
bool remove_inside(const Path& folder, std::string_view name);

/// Writes a new file and returns its path. When "a.TXT" is taken, that is "a_1.txt", then "a_2.txt" and so on; nothing
/// is ever replaced. Throws std::invalid_argument for a name that is not plain.
Path create_under_free_name(const Path& folder, std::string_view name, std::string_view content);

struct Status {
  std::uintmax_t size;
  TimePoint modified;
};

/// None for anything but a regular file, such as one that was deleted since it was listed.
std::optional<Status> status(const Path& file);

/// By modification time; equals keep their order.
std::vector<Path> newest_first(std::vector<Path> files);

}  // namespace quorvin::files

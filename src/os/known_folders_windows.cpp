#include "os/known_folders.h"

#include "os/native_windows.h"

#include <shlobj.h>

namespace quorvin::os {
namespace {

std::optional<Path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::optional<Path> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::optional<Path> local_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<Path> roaming_data_dir() {
  return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace quorvin::os

#include "os/launch.h"

#include "os/native_windows.h"

#include <objbase.h>
#include <shellapi.h>

namespace quorvin::os {

void open_with_default_handler(const std::string& target) {
  const std::wstring wide = widen(target);
  SHELLEXECUTEINFOW request{.cbSize = sizeof request,
                            .fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI,
                            .lpVerb = L"open",
                            .lpFile = wide.c_str(),
                            .nShow = SW_SHOWNORMAL};
  // Some of the shell's handlers are COM objects.
  const bool com_started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  const DWORD error = ShellExecuteExW(&request) ? ERROR_SUCCESS : GetLastError();
  if (com_started) CoUninitialize();
  if (error != ERROR_SUCCESS) throw std::system_error(static_cast<int>(error), std::system_category(), target);
}

}  // namespace quorvin::os

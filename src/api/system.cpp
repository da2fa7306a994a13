#include "api/system.h"

#include "runtime/system/folder_picker.h"
#include "runtime/system/openers.h"
#include "runtime/toolchain/runtime_check.h"

namespace quorvin::api {

void mount_system(http::RouteGroup router) {
  router.get("/select-folder", [](const http::Request& request) { return runtime::select_folder(request.stop); });
  router.post("/open-in-vscode", [](const http::Request& request) {
    return runtime::open_in_vscode(request.json().required<std::string>("path"), request.stop);
  });
  router.post("/open-external", [](const http::Request& request) {
    return runtime::open_external(request.json().required<std::string>("target"));
  });
  router.post("/open-path", [](const http::Request& request) {
    return runtime::open_path(request.json().required<std::string>("path"));
  });

  // Older web interfaces ask under /system.
  const auto check = [](const http::Request& request) { return runtime::get_runtime_check(request.stop); };
  router.get("/runtime-check", check);
  router.get("/system/runtime-check", check);
  router.post("/runtime-check/retry", check);
  router.post("/system/runtime-check/retry", check);
}

}  // namespace quorvin::api

#include "api/auth.h"

namespace quorvin::api {
namespace {

using http::Request;

Json required_texts(const http::Fields& body, std::initializer_list<const char*> names) {
  Json form;
  for (const char* name : names) form[name] = body.required<std::string>(name);
  return form;
}

}  // namespace

void mount_auth(http::RouteGroup router, const core::CloudAccount& account) {
  router.post("/send-code", [&](const Request& request) {
    return account.send_code(required_texts(request.json(), {"email"}), request.stop);
  });

  router.post("/register", [&](const Request& request) {
    const auto body = request.json();
    Json form = required_texts(body, {"email", "password", "nickname"});
    form["verification_code"] = body.optional<std::string>("verification_code").value_or("");
    return account.register_user(form, request.stop);
  });

  router.post("/login", [&](const Request& request) {
    return account.login(required_texts(request.json(), {"email", "password"}), request.stop);
  });

  router.post("/logout", [&](const Request&) { return account.logout(); });
  router.get("/status", [&](const Request& request) { return account.status(request.stop); });
  router.post("/refresh", [&](const Request& request) { return account.refresh(request.stop); });

  router.post("/switch-team", [&](const Request& request) {
    return account.switch_team(request.json().required<std::string>("team_id"), request.stop);
  });
}

}  // namespace quorvin::api
